/*
 * Turns answers of the audio system into source lists, format checks and diagnostic text. Failures
 * are handled by purpose: the source list and the stream format throw when their main read fails,
 * while the text builders write the failure or a fallback wording into their result. Nothing is
 * cached, so each call reflects the system at that moment.
 */
#include "app/sound/AudioInspection.h"

#include "app/language/Localize.h"
#include "app/sound/LabError.h"

#include <cmath>
#include <cstdio>

namespace quorvin::sound {

using namespace platform::audio;

std::vector<Source> listProcesses(AudioSystem& system) {
    const auto objects = system.processObjects();
    if (!objects.ok()) throw osStatusError("读取音源列表", objects.status);
    std::vector<Source> sources;
    for (const auto object : objects.value) {
        const auto pid = system.processPID(object);
        // A failed pid read drops this one object and the listing goes on, since a process may
        // vanish between the list read and this one.
        if (!pid.ok() || pid.value <= 0 || pid.value == system.ownPID()) continue;
        Source source;
        source.id = object;
        source.pid = pid.value;
        source.name = processDisplayName(system, pid.value);
        const auto bundle = system.processBundleID(object);
        // Unlike the pid, a missing bundle identifier does not drop the source; it stays listed
        // with an empty one.
        source.bundleIdentifier = bundle.ok() ? bundle.value : std::string();
        source.startTime = system.processStartTime(pid.value);
        sources.push_back(std::move(source));
    }
    return sources;
}

std::string processDisplayName(AudioSystem& system, std::int32_t pid) {
    const std::string number = std::to_string(pid);
    const auto identity = system.processIdentity(pid);
    if (!identity || identity->empty()) return language::composeText("音频进程 · PID %lld", {number});
    const auto parent = system.parentProcess(pid);
    // Process 1 is the system's root process, so being its child says nothing about a shared
    // application. An absent parent identity compares unequal, because identity is known to be set
    // here.
    if (parent && *parent > 1 && *parent != pid && system.processIdentity(*parent) == identity)
        return language::composeText("%@ · 音频辅助进程 · PID %lld", {*identity, number});
    return language::composeText("%@ · PID %lld", {*identity, number});
}

StreamFormat singleStreamFormat(AudioSystem& system, ObjectId device, Scope scope) {
    const auto streams = system.deviceStreams(device, scope);
    if (!streams.ok()) throw osStatusError("读取设备流大小", streams.status);
    // Refuses a device with no stream as well as one with several, which also guarantees that
    // front() below has an element.
    if (streams.value.size() != 1) throw LabError(kSingleStreamOnly);
    const auto format = system.streamVirtualFormat(streams.value.front());
    if (!format.ok()) throw osStatusError("读取音频属性", format.status);
    return format.value;
}

bool isStereoFloat32(const StreamFormat& a, const StreamFormat& b) {
    auto ok = [](const StreamFormat& f) {
        // The float flag is tested by mask, so other flags may be set freely. Only each format is
        // judged, not the pair: two different sample rates still pass.
        return f.formatId == kFormatLinearPCM && (f.formatFlags & kFormatFlagIsFloat) != 0 && f.bitsPerChannel == 32 &&
               f.channelsPerFrame == 2 && f.sampleRate > 0;
    };
    return ok(a) && ok(b);
}

std::string sourceOutputRouteText(AudioSystem& system, ObjectId source, ObjectId target) {
    std::string text = "sourceObject=" + std::to_string(source) + " targetOutput=" + std::to_string(target) +
                       " sourceOutputs=";
    const auto outputs = system.processOutputDevices(source);
    // Reports instead of throwing, so the route line survives a failed read: status -50 ends it
    // with "sourceOutputs=unknown(sizeStatus=-50)". A source with no outputs gives "[]", which
    // keeps the two cases apart.
    if (!outputs.ok()) return text + "unknown(sizeStatus=" + std::to_string(outputs.status) + ")";
    text += "[";
    for (std::size_t i = 0; i < outputs.value.size(); ++i) {
        if (i) text += ",";
        text += std::to_string(outputs.value[i]);
    }
    return text + "]";
}

std::string stageStatisticsText(const CallbackMailbox* mailbox) {
    // Indexed by stage number, so the order must match the mailbox's stages. Raising
    // kSignalStageCount without adding a name would leave a null pointer here, which std::string
    // cannot be built from.
    static constexpr const char* kNames[kSignalStageCount] = {"rawTap", "preEQ", "postEQ"};
    std::string text;
    for (std::uint32_t stage = 0; stage < kSignalStageCount; ++stage) {
        const auto s = mailboxStageSnapshot(mailbox, stage);
        char peak[64];
        // Scientific form keeps very small peaks visible: 0.5 prints as 5.000000e-01, and a faint
        // signal does not round to zero.
        std::snprintf(peak, sizeof peak, "%.6e", double(s.peak));
        if (stage) text += "\n";
        text += std::string(kNames[stage]) + " blocks=" + std::to_string(s.blocks) + " frames=" + std::to_string(s.frames) +
                " nonzeroBlocks=" + std::to_string(s.nonzeroBlocks) + " nonFiniteSamples=" +
                std::to_string(s.nonFiniteSamples) + " emptyOrUnsupportedBlocks=" + std::to_string(s.invalidBlocks) +
                " peak=" + peak;
    }
    return text;
}

std::string decimalText(double value) {
    if (!std::isfinite(value)) return "nonfinite";
    char buffer[64];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*f", precision, value);
        // Stops at the first precision that reads back as the same double. For 0.25 one digit
        // gives 0.2, which differs, and two digits give 0.25; 48000 already matches as 48000.0.
        if (std::strtod(buffer, nullptr) == value) break;
    }
    std::string text = buffer;
    // Drop trailing zeros beyond the first fractional digit.
    while (text.size() > 2 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
    return text;
}

}  // namespace quorvin::sound
