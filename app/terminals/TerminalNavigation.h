#pragma once
// Routes to an agent's terminal and the three ways of bringing it to the front: a scripted
// terminal (Ghostty by terminal id, Terminal or iTerm2 by tty), a tty whose application was not
// recorded, and a cmux surface through the socket bridge. A focus succeeds only when a fresh probe
// of the foreground terminal shows the wanted surface in front within 2 seconds.
//
// Ids from outside reach a script only after validation (a UUID for Ghostty, the tty form for
// Terminal and iTerm2), which rules out quotes, backslashes, line ends and non-ASCII text; that is
// why they can be placed in the script text verbatim.
#include "app/terminals/ApplicationWorkspace.h"
#include "app/terminals/AutomationPermissions.h"
#include "app/terminals/CmuxTerminalIdentity.h"
#include "app/terminals/ForegroundProbeResult.h"
#include "app/terminals/ScriptRunner.h"
#include "app/terminals/TerminalHost.h"
#include "app/terminals/TerminalRoute.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quorvin::terminals {

class TerminalNavigation {
public:
    static constexpr double kFocusDeadlineSeconds = 2.0;
    static constexpr double kActivationPollSeconds = 0.05;
    static constexpr double kConfirmationPollSeconds = 0.1;

    // ---- Pure rules -------------------------------------------------------------------------------
    static Route route(const std::optional<std::string>& applicationID, const std::optional<std::string>& surfaceID);
    // "/dev/tty" followed by 1 to 64 ASCII letters or digits.
    static bool isValidTTY(std::string_view path);
    // The focus (or, with verifyOnly, the lookup-only) script for the host, or nullopt when the id
    // is not valid for that host.
    static std::optional<std::string> focusScript(TerminalHost host, std::string_view terminalID, bool verifyOnly);
    static bool needsActivationFirst(TerminalHost host, const std::optional<std::string>& frontmostBundleID);
    static bool probeConfirms(const ForegroundProbeResult& probe, TerminalHost host, std::string_view terminalID);
    // The result text of a script run: absent on a compile or execution failure or without a string
    // value; otherwise trimmed of white space and line ends.
    static std::optional<std::string> scriptResultText(const ScriptRunner::Outcome& outcome);

    // ---- Focus operations -------------------------------------------------------------------------
    struct Dependencies {
        std::shared_ptr<ApplicationWorkspace> workspace;
        std::shared_ptr<AutomationPermissions> automation;
        // Runs a script away from the calling thread and yields its result text (scriptResultText).
        std::function<QCoro::Task<std::optional<std::string>>(std::string)> runAppleScript;
        std::function<QCoro::Task<ForegroundProbeResult>()> probe;
        // Asks the cmux bridge helper of that surface to focus it; true on an ok reply.
        std::function<QCoro::Task<bool>(CmuxTerminalIdentity)> focusCmuxSurface;
        std::function<double()> now;                             // monotonic seconds
        std::function<QCoro::Task<>(double seconds)> sleep;

        static Dependencies production();
    };

    explicit TerminalNavigation(Dependencies dependencies = Dependencies::production());

    // Each must be awaited while this object lives; a stop request ends any wait with false.
    QCoro::Task<bool> focus(TerminalHost host, std::string terminalID, std::stop_token stop = {});
    QCoro::Task<bool> focusLegacyTTY(std::string ttyPath, std::stop_token stop = {});
    QCoro::Task<bool> focusCmux(CmuxTerminalIdentity identity, std::stop_token stop = {});

    // ---- Supporting operations (main thread) ------------------------------------------------------
    QCoro::Task<bool> runScript(std::string source, std::string expectedTerminalID);
    bool activate(TerminalHost host);
    bool isFrontmost(TerminalHost host);
    std::map<TerminalHost, pid_t> runningTTYHosts();
    QCoro::Task<std::optional<TerminalHost>> ttyOwner(std::string ttyPath, std::map<TerminalHost, pid_t> processIDs);
    bool isAutomationAllowed(TerminalHost host, const std::map<TerminalHost, pid_t>& processIDs);
    QCoro::Task<bool> owns(TerminalHost host, std::string ttyPath);
    bool activateCmux();

private:
    std::size_t liveInstanceCount(std::string_view applicationID);
    QCoro::Task<bool> sleepUnlessStopped(double seconds, const std::stop_token& stop);

    Dependencies m_deps;
};

}  // namespace quorvin::terminals
