#pragma once
// Read-only inspection shared by the sound sessions: the candidate sources, a process's display
// name, a device's single stream format, the stereo Float32 test, where a source sends its output,
// and the per-stage signal statistics of a callback mailbox as text.

#include "app/platform/audio/AudioSystem.h"
#include "app/sound/Source.h"
#include "app/platform/audio/ring/CallbackMailbox.h"

#include <string>
#include <vector>

namespace quorvin::sound {

inline constexpr const char* kSingleStreamOnly = "原型仅支持单输入流和单输出流，已保留原声";

// Every process the audio system knows as playing sound, except our own; throws LabError
// ("无法读取音源列表（错误代码已写入日志）") when the list cannot be read. Processes without a pid are skipped.
std::vector<Source> listProcesses(platform::audio::AudioSystem& system);

// The source's name as the user reads it, from one format: "<identity> · PID <pid>", "<identity> ·
// 音频辅助进程 · PID <pid>" when its parent process belongs to the same application (a helper
// process of it), "音频进程 · PID <pid>" when nothing names it.
std::string processDisplayName(platform::audio::AudioSystem& system, std::int32_t pid);

// The format of the device's one stream in the scope; throws LabError (a failed read,
// "原型仅支持单输入流和单输出流，已保留原声").
platform::audio::StreamFormat singleStreamFormat(platform::audio::AudioSystem& system, platform::audio::ObjectId device,
                                                 platform::audio::Scope scope);

// Both formats linear PCM Float32, 2 channels, 32 bits, rate above 0; interleaving is not examined.
bool isStereoFloat32(const platform::audio::StreamFormat& a, const platform::audio::StreamFormat& b);

// "sourceObject=S targetOutput=T sourceOutputs=[41,77]"; read failures are written into the text.
std::string sourceOutputRouteText(platform::audio::AudioSystem& system, platform::audio::ObjectId source,
                                  platform::audio::ObjectId target);

// Three lines "rawTap …", "preEQ …", "postEQ …" of the mailbox's published stage statistics.
std::string stageStatisticsText(const CallbackMailbox* mailbox);

// A double in its shortest decimal form that keeps at least one fractional digit (48000.0).
std::string decimalText(double value);

}  // namespace quorvin::sound
