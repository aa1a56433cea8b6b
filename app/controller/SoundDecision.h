#pragma once
// How the user's music should sound at this moment, and the sentences that explain it: a pure
// reading of the agent sessions, the desktop and Cursor activity, the music mode and the
// foreground. The controller gathers the inputs; nothing here reads a clock or the system.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/activity/CodexSessionState.h"
#include "app/activity/CursorTurnState.h"
#include "app/handoff/GlobalHandoffPolicy.h"
#include "app/sound/AudioSnapshot.h"

namespace quorvin::controller {

inline constexpr std::string_view kCodexDesktopApplication = "com.openai.codex";
inline constexpr std::string_view kCursorApplication = "com.todesktop.230313mzl4w4u92";
inline constexpr std::string_view kJetBrainsPrefix = "com.jetbrains.";

// Applications whose AI work can be observed but not pinned to one tab.
inline constexpr std::array<std::string_view, 4> kObservableApplications = {
    "dev.warp.Warp-Stable", "com.microsoft.VSCode", "com.microsoft.VSCodeInsiders", kCursorApplication};

// Applications where the user works: terminals and editors.
inline constexpr std::array<std::string_view, 15> kWorkApplications = {
    "com.mitchellh.ghostty", "com.apple.Terminal",    "com.googlecode.iterm2",       "com.cmuxterm.app",
    "dev.warp.Warp-Stable",  "net.kovidgoyal.kitty",  "org.alacritty",               "com.github.wez.wezterm",
    "com.microsoft.VSCode",  "com.microsoft.VSCodeInsiders", kCursorApplication,     "com.exafunction.windsurf",
    "com.apple.dt.Xcode",    "dev.zed.Zed",           kCodexDesktopApplication};

struct SoundDecisionInputs {
    bool musicModeEnabled = true;
    int blockedSessionCount = 0;
    bool sessionAwaitingAnswer = false;  // a session needs an answer or has pending questions
    std::optional<activity::CodexSessionState> foregroundSession;
    // The frontmost application, already mapped onto the identifiers of the lists above
    // (support::listedApplicationIdentifier).
    std::optional<std::string> foregroundApplication;
    bool focusedTerminalHasUnboundCodex = false;
    bool desktopExperimentEnabled = false;
    int desktopWorking = 0;
    bool cursorIntegrationEnabled = false;
    bool cursorTurnWorking = false;  // some Cursor turn is in phase working
    // A session in the frontmost observable application (list A) works.
    bool foregroundApplicationHasWorkingSession = false;
    sound::AudioSnapshot selectedSnapshot = sound::AudioSnapshot::neutral;
};

bool isObservableApplication(std::string_view application);
// Listed work applications, and the terminals only Linux has.
bool isWorkApplication(std::string_view application);

// A session of the frontmost observable application works. The hooks report a terminal by its
// Linux identity ("code", a flatpak id), the foreground arrives already mapped: both sides are
// compared as listed identifiers.
bool foregroundApplicationHasWorkingSession(const std::optional<std::string>& foregroundApplication,
                                            std::vector<activity::CodexSessionState> sessions);

// The first matching row of the decision table.
sound::AudioSnapshot evaluateSnapshot(const SoundDecisionInputs& inputs);
// Whether the frontmost application shows AI work.
bool foregroundAppHasAIWork(const SoundDecisionInputs& inputs);
// The menu's sentence about the current sound.
std::string snapshotDescription(const SoundDecisionInputs& inputs);
// The diagnostics page's line on what the foreground decision used.
std::string foregroundSessionDescription(const SoundDecisionInputs& inputs);
std::string_view workflowStateText(activity::WorkflowState state);

// The last six characters of an id (all of it when shorter), by Unicode scalar.
std::string lastSix(std::string_view id);

handoff::GlobalHandoffPolicy::Agent handoffAgent(const activity::CodexSessionState& session);
handoff::GlobalHandoffPolicy::Agent handoffAgent(const activity::CursorTurnState& turn,
                                                 std::optional<std::string> handoffToken);
// Stable sort by id.
void sortAgents(std::vector<handoff::GlobalHandoffPolicy::Agent>& agents);

}  // namespace quorvin::controller
