#pragma once
// What the menu, the settings window and the guide show for one AI tool's connection, the tool's
// help link, the first-use progress, and the Codex command-line row built from the controller's
// state. Plain values; equality is member by member.
#include "app/connections/codex/CodexConnectionState.h"
#include "app/terminals/AgentConnectionTool.h"
#include "app/terminals/AgentHostLocator.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quorvin::connections {

using terminals::AgentConnectionTool;

struct InstallHelp {
    std::string label;
    std::string address;
    friend bool operator==(const InstallHelp&, const InstallHelp&) = default;
};
InstallHelp installHelp(AgentConnectionTool tool);

// The tool's name as texts show it ("Codex CLI", "Codex 桌面端", "Claude Code CLI", "Cursor").
std::string displayName(AgentConnectionTool tool);

struct FirstUseProgress {
    enum class Disposition { newUser, returningUser, completed, dismissed };
    Disposition disposition = Disposition::newUser;
    friend bool operator==(const FirstUseProgress&, const FirstUseProgress&) = default;
};
std::string_view toRaw(FirstUseProgress::Disposition disposition);
std::optional<FirstUseProgress::Disposition> firstUseDispositionFromRaw(std::string_view raw);

struct AgentConnectionPresentation {
    enum class Phase { hostUnavailable, unconfigured, actionRequired, waiting, complete, unavailable };
    struct State {
        Phase phase = Phase::unconfigured;
        std::optional<terminals::AgentHostLocator::Issue> issue;  // for hostUnavailable only
        static State hostUnavailable(terminals::AgentHostLocator::Issue issue) { return {Phase::hostUnavailable, issue}; }
        static State of(Phase phase) { return {phase, std::nullopt}; }
        friend bool operator==(const State&, const State&) = default;
    };
    enum class DesktopPluginReload { none, restartRequired, restarted };

    // A row in one of the tool's own phases (a host problem has its own state), with its texts.
    static AgentConnectionPresentation row(Phase phase, std::string title, std::string guidance, bool configured) {
        AgentConnectionPresentation presentation;
        presentation.state = State::of(phase);
        presentation.title = std::move(title);
        presentation.guidance = std::move(guidance);
        presentation.configured = configured;
        return presentation;
    }

    State state;
    std::string title;
    std::string guidance;
    bool configured = false;
    bool canUpdateDesktopPlugin = false;
    bool canRetryDesktopSetup = false;
    DesktopPluginReload desktopPluginReload = DesktopPluginReload::none;

    friend bool operator==(const AgentConnectionPresentation&, const AgentConnectionPresentation&) = default;
};

// The Codex desktop client has no Linux build: until its connection is under way (unconfigured, or
// its host not found), nothing on this computer can connect it, so no view offers a word or a button
// that promises to.
bool desktopClientMissing(AgentConnectionTool tool, AgentConnectionPresentation::Phase phase);

// The Codex command-line row: from the shell connection's state, the terminals with a registered
// managed session, each terminal's latest app-server diagnostic, and whether a real event
// confirmed the tool.
AgentConnectionPresentation codexCLIStatus(const CodexConnectionState& state, const std::set<std::string>& terminalIDs,
                                           const std::map<std::string, std::string>& diagnostics, bool verified);

}  // namespace quorvin::connections
