#pragma once
// The state of the media application's sound as the menu's media card shows it: a phase and the
// sentence beside it (Chinese source text, translated when shown).
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin::controller {

struct ExternalAudioConnectionStatus {
    enum class Phase { idle, waiting, ready, failed, releaseBlocked };
    static constexpr std::array<Phase, 5> kAllPhases = {Phase::idle, Phase::waiting, Phase::ready, Phase::failed,
                                                         Phase::releaseBlocked};
    Phase phase = Phase::idle;
    std::string detail;
    friend bool operator==(const ExternalAudioConnectionStatus&, const ExternalAudioConnectionStatus&) = default;
};

std::string_view toRaw(ExternalAudioConnectionStatus::Phase phase);  // the case name
std::optional<ExternalAudioConnectionStatus::Phase> externalPhaseFromRaw(std::string_view raw);

}  // namespace quorvin::controller
