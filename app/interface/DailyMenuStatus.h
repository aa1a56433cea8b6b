#pragma once
// The daily menu's status block: what the system is doing for the user right now, in one title,
// an optional detail and one symbol, and whether the menu offers a connection button. Two pure
// steps: make() gathers the few facts from the two controllers' published state, presentation()
// maps them through a fixed table. Nothing is cached; the menu recomputes it on every change.
#include "app/connections/presentation/AgentConnectionPresentation.h"
#include "app/handoff/GlobalHandoffPolicy.h"
#include "app/handoff/MediaMode.h"
#include "app/handoff/NarrativePresentationSnapshot.h"
#include "app/sound/AudioSnapshot.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::interface {

using sound::AudioSnapshot;

// The published state the status reads, gathered by the caller.
struct DailyMenuStatusInputs {
    // handoff controller
    bool enabled = true;
    handoff::MediaMode mode = handoff::MediaMode::music;
    handoff::NarrativePresentationSnapshot presentation;
    std::vector<handoff::GlobalHandoffPolicy::Agent> pending;
    bool countdown = false;  // a reminder counts down
    // central controller
    int blockedSessionCount = 0;
    std::vector<handoff::GlobalHandoffPolicy::Agent> handoffAgents;
    // the tools' connection states in the order codexCLI, codexDesktop, claudeCLI, cursor
    std::array<connections::AgentConnectionPresentation::Phase, 4> toolStates{};
    bool hasVerifiedExternalAudio = false;
    bool hasExternalSource = false;
    bool soundIssue = false;  // external connection phase failed or releaseBlocked
    AudioSnapshot snapshot = AudioSnapshot::neutral;
};

struct DailyMenuStatusPresentation {
    std::string title;
    std::optional<std::string> detail;
    std::string symbol;
    friend bool operator==(const DailyMenuStatusPresentation&, const DailyMenuStatusPresentation&) = default;
};

struct DailyMenuStatus {
    enum class Attention { permission, question, handoff, none };
    enum class ConnectionHint { connect, continueSetup, check, none };

    bool enabled = true;
    handoff::MediaMode mode = handoff::MediaMode::music;
    bool hasAvailableMedia = false;
    bool hasVerifiedExternalAudio = false;
    bool hasExternalSource = false;
    bool soundIssue = false;
    AudioSnapshot snapshot = AudioSnapshot::neutral;
    handoff::NarrativePresentationSnapshot::Activity activity = handoff::NarrativePresentationSnapshot::Activity::waiting;
    Attention attention = Attention::none;
    ConnectionHint connectionHint = ConnectionHint::none;

    static DailyMenuStatus make(const DailyMenuStatusInputs& inputs);
    DailyMenuStatusPresentation presentation() const;
};

// The connection button's title for a hint; empty for none.
std::string connectionButtonTitle(DailyMenuStatus::ConnectionHint hint);

// The symbol of a collaboration mode ("music.note", "person.wave.2", "movieclapper").
std::string modeSymbol(handoff::MediaMode mode);

}  // namespace quorvin::interface
