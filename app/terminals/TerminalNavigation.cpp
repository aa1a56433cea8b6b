/*
 * Takes the user back to the terminal surface a session runs in. route chooses the way from the
 * application id and surface id; focus, focusLegacyTTY and focusCmux carry out the scripted,
 * device-only and cmux ways. A script or the cmux bridge selects the surface, and success is
 * reported only after a probe sees that surface in the frontmost application before a deadline.
 * Scripts, probes, application control and time are reached through m_deps. The operations are
 * coroutines, so the desktop can change at each await, which is why state is read again after it.
 */
#include "app/terminals/TerminalNavigation.h"

#include "app/terminals/CallbackAwaiter.h"
#include "app/terminals/CmuxTerminalBridge.h"
#include "app/terminals/GhosttyForegroundMonitor.h"
#include "app/terminals/TerminalWindowSearch.h"

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <vector>

namespace quorvin::terminals {

namespace {

constexpr std::string_view kTTYPrefix = "/dev/tty";
constexpr std::size_t kTTYRemainderMaxBytes = 64;

// Changes ASCII letters only and ignores the locale, which is enough for comparing UUID texts.
std::string lowercased(std::string_view text) {
    std::string result(text);
    for (auto& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

bool isScriptWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The match block of the Terminal script: its first line carries no indent of its own.
constexpr std::string_view kTerminalMatchBlock =
    "repeat with candidateWindow in windows\n"
    "    set candidateTabIndex to 0\n"
    "    repeat with candidateTab in tabs of candidateWindow\n"
    "        set candidateTabIndex to candidateTabIndex + 1\n"
    "        if tty of candidateTab is targetTTY then\n"
    "            set matchCount to matchCount + 1\n"
    "            set targetWindowID to id of candidateWindow\n"
    "            set targetTabIndex to candidateTabIndex\n"
    "        end if\n"
    "    end repeat\n"
    "end repeat";

// Finds the tab again by window id and index and rereads its device, because tabs may have moved
// since the match block counted them. On a mismatch it returns "" before selecting anything.
constexpr std::string_view kTerminalSelectionBlock =
    "set targetWindow to window id targetWindowID\n"
    "set targetTab to tab targetTabIndex of targetWindow\n"
    "if tty of targetTab is not targetTTY then return \"\"\n"
    "set selected of targetTab to true\n"
    "set miniaturized of targetWindow to false\n"
    "activate\n"
    "set frontmost of targetWindow to true\n"
    "return targetTTY";

// Goes one level deeper than the Terminal block, because an iTerm2 tab can hold several sessions,
// each with its own device. The loops run to the end after a match so that matchCount reveals
// duplicates.
constexpr std::string_view kITermMatchBlock =
    "repeat with candidateWindow in windows\n"
    "    set candidateTabIndex to 0\n"
    "    repeat with candidateTab in tabs of candidateWindow\n"
    "        set candidateTabIndex to candidateTabIndex + 1\n"
    "        repeat with candidateSession in sessions of candidateTab\n"
    "            if tty of candidateSession is targetTTY then\n"
    "                set matchCount to matchCount + 1\n"
    "                set targetWindowID to id of candidateWindow\n"
    "                set targetTabIndex to candidateTabIndex\n"
    "                set targetSessionID to id of candidateSession\n"
    "            end if\n"
    "        end repeat\n"
    "    end repeat\n"
    "end repeat";

// The session is looked up by id within the remembered tab and its device checked again before
// windows are touched. Window, tab and session are then selected from the outside in.
constexpr std::string_view kITermSelectionBlock =
    "set targetWindow to window id targetWindowID\n"
    "set targetTab to tab targetTabIndex of targetWindow\n"
    "set targetSession to first session of targetTab whose id is targetSessionID\n"
    "if tty of targetSession is not targetTTY then return \"\"\n"
    "set miniaturized of targetWindow to false\n"
    "if is hotkey window of targetWindow then reveal hotkey window targetWindow\n"
    "select targetWindow\n"
    "select targetTab\n"
    "select targetSession\n"
    "activate\n"
    "return targetTTY";

// The device path goes into the script's string literal without escaping, so it must have passed
// isValidTTY, as focusScript ensures. With verifyOnly the script searches in the same way but
// changes nothing on screen.
std::string ttyScript(TerminalHost host, std::string_view tty, bool verifyOnly) {
    const std::string bundleID(toRaw(host));
    const bool terminal = host == TerminalHost::appleTerminal;
    std::string script;
    script += "with timeout of 2 seconds\n";
    script += "    if application id \"" + bundleID + "\" is not running then return \"\"\n";
    script += "    tell application id \"" + bundleID + "\"\n";
    script += "        set targetTTY to \"" + std::string(tty) + "\"\n";
    script += "        set matchCount to 0\n        ";
    script += terminal ? kTerminalMatchBlock : kITermMatchBlock;
    // No match and several matches both end in "", so an ambiguous device is never focused by
    // guess.
    script += "\n        if matchCount is not 1 then return \"\"\n        ";
    script += verifyOnly ? std::string_view("return targetTTY") : (terminal ? kTerminalSelectionBlock : kITermSelectionBlock);
    script += "\n    end tell\nend timeout";
    return script;
}

// The id is inserted without escaping and must already have parsed as a UUID. The script answers
// with the id of the terminal it found, which runScript compares with the one asked for.
std::string ghosttyScript(std::string_view terminalID, bool verifyOnly) {
    std::string script;
    script += "with timeout of 2 seconds\n";
    script += "    if application id \"com.mitchellh.ghostty\" is not running then return \"\"\n";
    script += "    tell application \"Ghostty\"\n";
    script += "        set targetTerminal to first terminal whose id is \"" + std::string(terminalID) + "\"\n";
    script += verifyOnly ? "        \n" : "        focus targetTerminal\n";
    script += "        return id of targetTerminal\n";
    script += "    end tell\n";
    script += "end timeout";
    return script;
}

}  // namespace

// ---- Pure rules -----------------------------------------------------------------------------------

bool TerminalNavigation::isValidTTY(std::string_view path) {
    if (path.substr(0, kTTYPrefix.size()) != kTTYPrefix) return false;
    // The prefix test above guarantees the path is long enough; substr would throw on a start
    // beyond the end.
    const auto remainder = path.substr(kTTYPrefix.size());
    if (remainder.empty() || remainder.size() > kTTYRemainderMaxBytes) return false;
    for (const char c : remainder) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) return false;
    }
    return true;
}

// A non-empty application id decides the way, and the surface id must then suit that application.
// A scripted host or cmux with an unusable surface id is unavailable and does not fall back to
// merely activating the application. A missing or empty application id leaves the device path as
// the one clue.
Route TerminalNavigation::route(const std::optional<std::string>& applicationID,
                                const std::optional<std::string>& surfaceID) {
    if (applicationID && !applicationID->empty()) {
        if (*applicationID == kCmuxApplicationID) {
            if (surfaceID) {
                if (const auto identity = CmuxTerminalIdentity::fromText(*surfaceID)) return CmuxRoute{*identity};
            }
            return UnavailableRoute{};
        }
        if (const auto host = terminalHostFromRaw(*applicationID)) {
            // Ghostty on Linux has no scripting and its sessions report their terminal device: the
            // window that shows that device is the way there, as for any terminal that names itself.
            if (*host == TerminalHost::ghostty && surfaceID && isTerminalDevicePath(*surfaceID))
                return ApplicationRoute{*applicationID};
            // Ghostty names its surfaces by UUID, the two others by device: Terminal with
            // "/dev/ttys003" gives a TerminalRoute, Terminal with a UUID gives UnavailableRoute.
            const bool valid = surfaceID && (*host == TerminalHost::ghostty ? parseUuidText(*surfaceID).has_value()
                                                                             : isValidTTY(*surfaceID));
            if (valid) return TerminalRoute{*host, *surfaceID};
            return UnavailableRoute{};
        }
        return ApplicationRoute{*applicationID};
    }
    if (surfaceID && isValidTTY(*surfaceID)) return LegacyTTYRoute{*surfaceID};
    return UnavailableRoute{};
}

// Checks the id's form before building the script, since the builders insert it unchanged. nullopt
// means the id has the wrong form for this host, and no script should be run.
std::optional<std::string> TerminalNavigation::focusScript(TerminalHost host, std::string_view terminalID,
                                                           bool verifyOnly) {
    if (host == TerminalHost::ghostty) {
        if (!parseUuidText(terminalID)) return std::nullopt;
        return ghosttyScript(terminalID, verifyOnly);
    }
    if (!isValidTTY(terminalID)) return std::nullopt;
    return ttyScript(host, terminalID, verifyOnly);
}

// The Ghostty script focuses a terminal without an activate command, while the other two scripts
// activate their application themselves. An unknown frontmost application counts as not being
// Ghostty.
bool TerminalNavigation::needsActivationFirst(TerminalHost host, const std::optional<std::string>& frontmostBundleID) {
    return host == TerminalHost::ghostty && (!frontmostBundleID || *frontmostBundleID != toRaw(TerminalHost::ghostty));
}

// UUIDs are compared without regard to case, since the same id may be written either way; device
// paths are case-sensitive and must match exactly.
bool TerminalNavigation::probeConfirms(const ForegroundProbeResult& probe, TerminalHost host,
                                       std::string_view terminalID) {
    if (!probe.frontmostBundleID || *probe.frontmostBundleID != toRaw(host) || !probe.surfaceID) return false;
    if (host == TerminalHost::ghostty) return lowercased(*probe.surfaceID) == lowercased(terminalID);
    return *probe.surfaceID == terminalID;
}

// Keeps two outcomes apart: nullopt when the script failed or gave no string, and "" when it ran
// but returned an empty or blank text, as the scripts do when they find no single match.
std::optional<std::string> TerminalNavigation::scriptResultText(const ScriptRunner::Outcome& outcome) {
    if (!outcome.compiled || outcome.failed || !outcome.stringValue) return std::nullopt;
    const auto& text = *outcome.stringValue;
    std::size_t begin = 0, end = text.size();
    while (begin < end && isScriptWhiteSpace(text[begin])) ++begin;
    while (end > begin && isScriptWhiteSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// ---- Dependencies ---------------------------------------------------------------------------------

TerminalNavigation::Dependencies TerminalNavigation::Dependencies::production() {
    Dependencies deps;
    deps.workspace = ApplicationWorkspace::system();
    deps.automation = AutomationPermissions::system();
    deps.runAppleScript = [](std::string source) -> QCoro::Task<std::optional<std::string>> {
        auto runner = ScriptRunner::system();
        // The runner may block for the script's whole time limit, so it runs off this thread. The
        // lambda holds its own copies of the runner and the source for as long as it runs.
        auto run = runOffThread<std::optional<std::string>>(
            [runner, source]() { return scriptResultText(runner->run(source)); });
        auto text = co_await run;
        co_return text;
    };
    deps.probe = []() { return GhosttyForegroundMonitor::probe(); };
    deps.focusCmuxSurface = [](CmuxTerminalIdentity identity) { return CmuxTerminalBridge::shared().focus(identity); };
    // A steady clock keeps the deadlines right when the wall clock is changed; only differences
    // between two readings mean anything.
    deps.now = []() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    deps.sleep = [](double seconds) -> QCoro::Task<> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0)));
    };
    return deps;
}

TerminalNavigation::TerminalNavigation(Dependencies dependencies) : m_deps(std::move(dependencies)) {}

// ---- Supporting operations ------------------------------------------------------------------------

std::size_t TerminalNavigation::liveInstanceCount(std::string_view applicationID) {
    return m_deps.workspace->runningApplications(std::string(applicationID)).size();
}

// A stop request does not shorten the sleep; it is noticed once the sleep ends, and false then
// tells the caller to give up. The token is held by reference and must outlive the wait, which
// holds for callers that await the call on the spot.
QCoro::Task<bool> TerminalNavigation::sleepUnlessStopped(double seconds, const std::stop_token& stop) {
    co_await m_deps.sleep(seconds);
    co_return !stop.stop_requested();
}

// Success means the script named the expected terminal, not just that it ran. The "" of a script
// that found nothing cannot match, because focus passes only ids that focusScript accepted.
QCoro::Task<bool> TerminalNavigation::runScript(std::string source, std::string expectedTerminalID) {
    const auto result = co_await m_deps.runAppleScript(std::move(source));
    co_return result && lowercased(*result) == lowercased(expectedTerminalID);
}

bool TerminalNavigation::activate(TerminalHost host) {
    const auto applications = m_deps.workspace->runningApplications(std::string(toRaw(host)));
    if (applications.empty()) return false;
    return m_deps.workspace->activate(applications.front().processID);
}

bool TerminalNavigation::isFrontmost(TerminalHost host) {
    const auto frontmost = m_deps.workspace->frontmostApplicationID();
    return frontmost && *frontmost == toRaw(host);
}

// Leaves out a host with several instances, because it would be unclear which process to ask about
// permission and which one the script reaches.
std::map<TerminalHost, pid_t> TerminalNavigation::runningTTYHosts() {
    std::map<TerminalHost, pid_t> hosts;
    for (const auto host : {TerminalHost::appleTerminal, TerminalHost::iTerm2}) {
        const auto applications = m_deps.workspace->runningApplications(std::string(toRaw(host)));
        if (applications.size() == 1) hosts[host] = applications.front().processID;
    }
    return hosts;
}

// A host missing from the map was not running as a single instance and counts as not allowed.
bool TerminalNavigation::isAutomationAllowed(TerminalHost host, const std::map<TerminalHost, pid_t>& processIDs) {
    const auto found = processIDs.find(host);
    if (found == processIDs.end()) return false;
    return m_deps.automation->isAllowed(found->second);
}

// Uses the verify-only script, so asking a host about a device does not move the user's focus.
QCoro::Task<bool> TerminalNavigation::owns(TerminalHost host, std::string ttyPath) {
    const auto script = focusScript(host, ttyPath, true);
    if (!script) co_return false;
    const auto result = co_await m_deps.runAppleScript(*script);
    co_return result && *result == ttyPath;
}

// Asks the hosts one after the other and names an owner only if exactly one claims the device. The
// map is taken by value because the loop refers into it across awaits.
QCoro::Task<std::optional<TerminalHost>> TerminalNavigation::ttyOwner(std::string ttyPath,
                                                                      std::map<TerminalHost, pid_t> processIDs) {
    if (!isValidTTY(ttyPath)) co_return std::nullopt;
    std::vector<TerminalHost> owners;
    for (const auto& [host, processID] : processIDs) {
        if (host == TerminalHost::ghostty) continue;
        // Permission is checked first, so a host without it is not sent a script.
        if (!isAutomationAllowed(host, processIDs)) continue;
        if (co_await owns(host, ttyPath)) owners.push_back(host);
    }
    if (owners.size() != 1) co_return std::nullopt;
    co_return owners.front();
}

// cmux already in front needs no activation and skips the instance count; otherwise exactly one
// instance must run, so that the right process comes forward.
bool TerminalNavigation::activateCmux() {
    const auto frontmost = m_deps.workspace->frontmostApplicationID();
    if (frontmost && *frontmost == kCmuxApplicationID) return true;
    const auto applications = m_deps.workspace->runningApplications(std::string(kCmuxApplicationID));
    if (applications.size() != 1) return false;
    return m_deps.workspace->activate(applications.front().processID);
}

// ---- Focus operations -----------------------------------------------------------------------------

QCoro::Task<bool> TerminalNavigation::focus(TerminalHost host, std::string terminalID, std::stop_token stop) {
    const auto focusSource = focusScript(host, terminalID, false);
    if (!focusSource) co_return false;
    // With several instances, the script and the activation could reach different processes.
    if (liveInstanceCount(toRaw(host)) != 1) co_return false;
    const auto frontmost = m_deps.workspace->frontmostApplicationID();

    if (needsActivationFirst(host, frontmost)) {
        // The surface is checked before activation, so Ghostty is not brought forward for a
        // terminal that no longer exists.
        const auto verifySource = focusScript(host, terminalID, true);
        if (!verifySource) co_return false;
        if (!co_await runScript(*verifySource, terminalID)) co_return false;
        if (!activate(host)) co_return false;
        // Bounds just the wait for activation; the confirmation below starts a deadline of its
        // own, so the whole call can outlast one such span.
        const double deadline = m_deps.now() + kFocusDeadlineSeconds;
        while (!isFrontmost(host)) {
            if (m_deps.now() >= deadline || stop.stop_requested()) co_return false;
            if (!co_await sleepUnlessStopped(kActivationPollSeconds, stop)) co_return false;
        }
    }
    if (!co_await runScript(*focusSource, terminalID)) co_return false;

    // The script's answer shows that it ran to its end, not what the user now sees, so success
    // waits for a probe to confirm it.
    const double deadline = m_deps.now() + kFocusDeadlineSeconds;
    while (true) {
        // The quick frontmost check spares a full probe while another application is still in
        // front.
        if (isFrontmost(host)) {
            const auto probe = co_await m_deps.probe();
            if (probeConfirms(probe, host, terminalID)) co_return true;
        }
        if (m_deps.now() >= deadline || stop.stop_requested()) co_return false;
        if (!co_await sleepUnlessStopped(kConfirmationPollSeconds, stop)) co_return false;
        // Checked again after the sleep so that no new probe starts past the deadline; a probe
        // already under way is not cut short.
        if (m_deps.now() >= deadline) co_return false;
    }
}

// For sessions that report a device but no application: first finds the one scripted host that
// shows the device, then focuses it as usual. focus counts the instances again, since the host may
// have quit or started twice during the search.
QCoro::Task<bool> TerminalNavigation::focusLegacyTTY(std::string ttyPath, std::stop_token stop) {
    if (!isValidTTY(ttyPath)) co_return false;
    const auto hosts = runningTTYHosts();
    const auto owner = co_await ttyOwner(ttyPath, hosts);
    if (!owner) co_return false;
    auto focusing = focus(*owner, ttyPath, stop);
    const bool focused = co_await focusing;
    co_return focused;
}

QCoro::Task<bool> TerminalNavigation::focusCmux(CmuxTerminalIdentity identity, std::stop_token stop) {
    if (liveInstanceCount(kCmuxApplicationID) != 1) co_return false;
    // The surface is selected over the bridge before the application comes forward, so a refused
    // request leaves the user where they were.
    if (!co_await m_deps.focusCmuxSurface(identity)) co_return false;
    if (!activateCmux()) co_return false;
    const double deadline = m_deps.now() + kFocusDeadlineSeconds;
    while (true) {
        const auto frontmost = m_deps.workspace->frontmostApplicationID();
        if (frontmost && *frontmost == kCmuxApplicationID) {
            const auto probe = co_await m_deps.probe();
            // The application is compared again in the probe's own result, because the user may
            // have switched away since the check above.
            if (probe.frontmostBundleID && *probe.frontmostBundleID == kCmuxApplicationID && probe.surfaceID) {
                // Parsed identities are compared instead of raw text, and a surface id that does
                // not parse counts as not yet confirmed.
                const auto shown = CmuxTerminalIdentity::fromText(*probe.surfaceID);
                if (shown && *shown == identity) co_return true;
            }
        }
        if (m_deps.now() >= deadline || stop.stop_requested()) co_return false;
        if (!co_await sleepUnlessStopped(kConfirmationPollSeconds, stop)) co_return false;
        if (m_deps.now() >= deadline) co_return false;
    }
}

}  // namespace quorvin::terminals
