/*
 * Derives a file name from the narration script, the system version and a source ID, and stores or
 * reads decoded audio under that name. The three inputs are joined into one key text and hashed,
 * so changing one of them leads to another file name and the old file is no longer looked up. A
 * write goes to a temporary file first, and files of other keys are removed only once the rename
 * has succeeded. Failures stay quiet: the reader returns null, and the writer leaves the earlier
 * files in place.
 */
#include "app/guide/NarrationCache.h"

#include "app/platform/audio/AudioFileLoader.h"
#include "app/support/Sha256.h"
#include "app/support/Uuid.h"
#include "app/support/XdgPaths.h"

#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sndfile.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvin::guide {

namespace {

constexpr std::string_view kCacheExtension = ".caf";

std::string shortestDecimal(double value) {
    char text[64];
    // Without a format, to_chars writes the shortest text that reads back as the same double and
    // ignores the locale, so 0.3 enters the key as 0.3 everywhere. The 64 characters are more than
    // a double needs in this form.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// A value of os-release: optionally quoted, with backslash escapes inside double quotes.
std::string unquoted(std::string_view value) {
    // The size test keeps a lone quote character from counting as both ends. A value whose ends
    // don't match is returned as it stands.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        const char quote = value.front();
        value = value.substr(1, value.size() - 2);
        std::string result;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Stepping over the backslash takes the next character literally; a backslash in last
            // place has nothing to escape and is kept.
            if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
            result += value[i];
        }
        return result;
    }
    return std::string(value);
}

bool isCacheFileName(std::string_view name) {
    // 64 digits and the extension make 68 characters. A temporary name starts with a dot, which is
    // no hexadecimal digit, so it can't pass and a write in progress is left alone.
    if (name.size() != 64 + kCacheExtension.size() || !name.ends_with(kCacheExtension)) return false;
    for (const char c : name.substr(0, 64)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Removes the cache files of other keys; temporary files and anything else in the folder stay.
void removeOtherKeys(const std::string& directory, const std::string& keptName) {
    DIR* folder = opendir(directory.c_str());
    if (folder == nullptr) return;
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(folder)) {
        const std::string_view name = entry->d_name;
        // The name is copied because the next readdir may overwrite the entry. Deleting waits
        // until the folder is closed, so the listing isn't changed while it is being read.
        if (isCacheFileName(name) && name != keptName) stale.emplace_back(name);
    }
    closedir(folder);
    for (const auto& name : stale) unlinkat(AT_FDCWD, support::joinPath(directory, name).c_str(), 0);
}

bool writeCaf(int descriptor, const platform::audio::PCMBuffer& buffer) {
    if (buffer.channelCount == 0 || buffer.sampleRate < 1) return false;
    SF_INFO info{};
    info.samplerate = int(buffer.sampleRate);
    info.channels = int(buffer.channelCount);
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    // SF_FALSE leaves the descriptor open after sf_close; the caller still needs it for fchmod,
    // fsync and close.
    SNDFILE* file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) return false;
    constexpr std::size_t kChunk = 8192;
    const std::size_t channels = buffer.channelCount;
    std::vector<float> interleaved(kChunk * channels);
    bool ok = true;
    // 20000 frames go out as 8192, 8192 and 3616; a short write ends the loop.
    for (std::size_t start = 0; ok && start < buffer.frameLength; start += kChunk) {
        const std::size_t frames = std::min<std::size_t>(kChunk, buffer.frameLength - start);
        for (std::size_t c = 0; c < channels; ++c) {
            const float* source = buffer.channel(std::uint32_t(c)) + start;
            // Planar to interleaved: in stereo, frame 3 of channel 1 lands at 3 * 2 + 1 = 7.
            for (std::size_t i = 0; i < frames; ++i) interleaved[i * channels + c] = source[i];
        }
        ok = sf_writef_float(file, interleaved.data(), sf_count_t(frames)) == sf_count_t(frames);
    }
    // sf_close comes first in the expression so that it also runs after a failed write.
    return sf_close(file) == 0 && ok;
}

}  // namespace

std::vector<std::string> hexPairs(std::string_view digest) {
    std::vector<std::string> pairs;
    pairs.reserve(digest.size());
    for (const char byte : digest) pairs.push_back(support::hexLower(std::string_view(&byte, 1)));
    return pairs;
}

std::string operatingSystemVersion(std::string_view osReleaseText) {
    std::string prettyName, name, versionId;
    std::istringstream lines{std::string(osReleaseText)};
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos || line.starts_with('#')) continue;
        const auto key = std::string_view(line).substr(0, equals);
        const auto value = unquoted(std::string_view(line).substr(equals + 1));
        // A key that appears twice keeps its last value.
        if (key == "PRETTY_NAME") prettyName = value;
        else if (key == "NAME") name = value;
        else if (key == "VERSION_ID") versionId = value;
    }
    if (!prettyName.empty()) return prettyName;
    if (!name.empty() || !versionId.empty()) return name.empty() ? versionId : versionId.empty() ? name : name + " " + versionId;
    return "Linux";
}

std::string operatingSystemVersion() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        // Only a file that can't be opened leads to the next path; one that opens ends the search
        // even if it names nothing.
        if (!file) continue;
        std::ostringstream text;
        text << file.rdbuf();
        return operatingSystemVersion(text.str());
    }
    return operatingSystemVersion(std::string_view{});
}

std::string narrationCacheKey(std::string_view systemVersion, std::string_view sourceID) {
    std::string key = "podcast-v1|";
    key += systemVersion;
    key += '|';
    key += sourceID;
    key += '|';
    bool first = true;
    // The first line adds its text followed by |160|0.3, and a newline parts it from the next. Any
    // change to this layout changes the hash, so existing files are no longer found.
    for (const auto& line : kGuideNarrationScript) {
        if (!first) key += '\n';
        first = false;
        key += line.text;
        key += '|';
        key += std::to_string(line.integer);
        key += '|';
        key += shortestDecimal(line.decimal);
    }
    return key;
}

std::string defaultNarrationCacheDirectory() {
    return support::joinPath(support::cacheHome(), "com.quorvin.app/GuideNarration");
}

std::string narrationCacheFile(const std::string& directory, std::string_view systemVersion,
                               std::string_view sourceID) {
    std::string name;
    for (const auto& pair : hexPairs(support::sha256Digest(narrationCacheKey(systemVersion, sourceID)))) name += pair;
    return support::joinPath(directory, name + std::string(kCacheExtension));
}

platform::audio::SharedPCMBuffer readCachedNarration(const std::string& path) {
    struct stat info {};
    // lstat doesn't follow links, so a symbolic link is refused here, as are folders and pipes.
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    auto buffer = platform::audio::loadStereoPCMBuffer(path);
    if (!buffer || buffer->frameLength == 0) return nullptr;
    return buffer;
}

void writeNarrationCache(const platform::audio::PCMBuffer& buffer, const std::string& path) {
    const auto directory = std::filesystem::path(path).parent_path().string();
    const auto finalName = std::filesystem::path(path).filename().string();
    if (directory.empty() || !support::ensurePrivateDirectory(directory)) return;
    const auto temporary = support::joinPath(directory, "." + support::uuidString() + std::string(kCacheExtension));
    const int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return;
    bool ok = writeCaf(descriptor, buffer);
    // The umask can take bits away from the mode given to open, so fchmod sets it exactly. fsync
    // comes before the rename so that the final name doesn't appear ahead of the data after a
    // crash.
    ok = ok && fchmod(descriptor, 0600) == 0 && fsync(descriptor) == 0;
    // close stands first so that the descriptor is released after a failure too.
    ok = close(descriptor) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temporary.c_str());
        return;
    }
    removeOtherKeys(directory, finalName);
}

}  // namespace quorvin::guide
