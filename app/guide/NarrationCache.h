#pragma once
// The narration cache: a narration delivered by an injected loader is decoded once and kept as a
// file named by the SHA-256 of its inputs (the script, the system version, the source), so a later
// guide reads it back instead of calling the loader. Only the current key's file is kept: a new
// system version or script replaces the old file rather than adding one beside it.
//
// Files: the folder is the user's own (0700), each file 0600, written under a hidden temporary name
// in the same folder and renamed into place, so a reader never sees half a file.
#include "app/platform/audio/PCMBuffer.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::guide {

struct GuideNarrationLine {
    std::string_view text;
    int integer;     // enters only the key
    double decimal;  // enters only the key
};

inline constexpr std::array<GuideNarrationLine, 6> kGuideNarrationScript{{
    {"和 AI 一起写代码，节奏有时候挺有意思。", 160, 0.3},
    {"刚才还在埋头想，发出一句提示词，忽然就空下来几秒。", 163, 0.5},
    {"我挺喜欢这点空隙。", 155, 0.32},
    {"靠回椅背，听到歌曲里刚才没留意的一句。", 158, 0.4},
    {"事情还在往前走，人却可以松一口气。", 157, 0.55},
    {"我们想留住的，就是这样的片刻。", 155, 0.8},
}};

inline constexpr std::string_view kInjectedNarrationSourceID = "injected-test-material";

// Each byte of a digest as two lowercase hexadecimal digits, in byte order.
std::vector<std::string> hexPairs(std::string_view digest);

// The system's version as /etc/os-release names it (PRETTY_NAME, else NAME and VERSION_ID), from
// the file's text; "Linux" when it names nothing.
std::string operatingSystemVersion(std::string_view osReleaseText);
// The same read from /etc/os-release (or /usr/lib/os-release).
std::string operatingSystemVersion();

std::string narrationCacheKey(std::string_view systemVersion, std::string_view sourceID);

// $XDG_CACHE_HOME/com.quorvin.app/GuideNarration; not created here.
std::string defaultNarrationCacheDirectory();
// <directory>/<64 hex digits of the key's SHA-256>.caf
std::string narrationCacheFile(const std::string& directory, std::string_view systemVersion,
                               std::string_view sourceID);

// 48 kHz stereo; none when the file is missing, unreadable or holds no frames.
platform::audio::SharedPCMBuffer readCachedNarration(const std::string& path);

// Stores the buffer at the path (folder created 0700, file 0600, atomic rename) and removes the
// files of other keys in that folder. A failure leaves no temporary file and is not reported.
void writeNarrationCache(const platform::audio::PCMBuffer& buffer, const std::string& path);

}  // namespace quorvin::guide
