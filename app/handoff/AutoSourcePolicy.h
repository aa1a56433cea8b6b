#pragma once
// Picks the one audio process of the now-playing application and adopts it only after two
// consecutive identical readings, so a passing glimpse of a process is never taken over.
#include "app/handoff/MediaSourceObservation.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace quorvin::handoff {

struct AutoSourcePolicy {
    // Status texts shown to the user while no process is adopted.
    static constexpr std::string_view kUnavailableText = "系统媒体读取暂不可用，稍后自动重试。";
    static constexpr std::string_view kNoOwnerText = "等待系统媒体来源…";
    static constexpr std::string_view kProtectedText = "此应用受保护，不自动控制或处理声音。";
    static constexpr std::string_view kNoOutputText = "等待媒体应用输出音频；暂停时保留当前连接。";
    static constexpr std::string_view kAmbiguousText = "无法唯一识别声音进程，暂时保留原声。";
    static constexpr std::string_view kConfirmingText = "正在确认系统媒体音源…";

    struct Decision {
        enum class Kind { waiting, connect };
        Kind kind = Kind::waiting;
        std::string waitingText;                                  // set for waiting
        std::optional<MediaSourceObservation::AudioProcess> process;  // set for connect

        static Decision waiting(std::string_view text) { return {Kind::waiting, std::string(text), std::nullopt}; }
        static Decision connect(MediaSourceObservation::AudioProcess process) {
            return {Kind::connect, {}, std::move(process)};
        }
        friend bool operator==(const Decision&, const Decision&) = default;
    };

    std::optional<MediaSourceObservation::AudioProcess> candidate;  // the process of the previous reading
    int confirmations = 0;

    Decision decide(const MediaSourceObservation& observation, const std::unordered_set<std::string>& excluded);

    friend bool operator==(const AutoSourcePolicy&, const AutoSourcePolicy&) = default;
};

}  // namespace quorvin::handoff
