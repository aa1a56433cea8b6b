#pragma once
// Knows which terminal surface the user is looking at: the frontmost application and, for Ghostty,
// Terminal, iTerm2 and cmux, the id of its focused terminal; for any other application, and where no
// script answers (no terminal is scriptable on Linux), the agent's terminal device the active window
// shows, found as the way back finds it (also inside tmux). It probes at start, every 5 seconds
// and 50 ms after every activation or mouse-down, runs one probe at a time (any number of requests
// during a running probe become exactly one more probe right after it), and calls its owner only
// when the result changed.
#include "app/terminals/ActiveWindowTerminals.h"
#include "app/terminals/ApplicationWorkspace.h"
#include "app/terminals/CmuxTerminalIdentity.h"
#include "app/terminals/ForegroundEventSource.h"
#include "app/terminals/ForegroundProbeResult.h"
#include "app/terminals/ScriptRunner.h"
#include "app/terminals/TerminalHost.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::terminals {

class GhosttyForegroundMonitor : public QObject {
    Q_OBJECT
public:
    using ProbeResult = ForegroundProbeResult;

    static constexpr int kTimerIntervalMilliseconds = 5000;
    static constexpr double kTriggerDelaySeconds = 0.05;

    // ---- The probe ---------------------------------------------------------------------------------
    // The agents' terminal devices, each with the application its session names, that the window
    // search looks for in the active window.
    using KnownTerminals = std::function<std::vector<ActiveWindowTerminals::Terminal>()>;

    struct ProbeEnvironment {
        std::function<std::optional<std::string>()> frontmostApplicationID;
        std::function<QCoro::Task<std::optional<CmuxTerminalIdentity>>()> cmuxFocusedSurface;
        // Runs a probe script away from the calling thread.
        std::function<QCoro::Task<ScriptRunner::Outcome>(std::string)> runScript;
        // The one known terminal device the active window shows, read when it is asked (none when
        // it shows none or several); empty: the probe does not ask.
        std::function<QCoro::Task<std::optional<std::string>>()> terminalShownByActiveWindow;
        // The first asks nothing of the window search; the second looks for the known terminals.
        static ProbeEnvironment production();
        static ProbeEnvironment production(KnownTerminals knownTerminals);
    };
    // Main thread; never fails: every failure is a result without a surface and with a diagnostic.
    static QCoro::Task<ProbeResult> probe();
    static QCoro::Task<ProbeResult> probe(ProbeEnvironment environment);
    // The window search over the known terminals as a probe asks it: the one device of theirs the
    // active window shows, none when it shows none or several.
    static std::function<QCoro::Task<std::optional<std::string>>()> windowSearch(
        std::shared_ptr<ActiveWindowTerminals> windows, KnownTerminals knownTerminals);
    // The window search's answer for a result that names no surface: the device it found, with the
    // application the result was read for, and the sentence that names it.
    static ProbeResult probeResultFromWindow(const std::string& device, const std::optional<std::string>& frontmostBundleID);

    static std::string probeScript(TerminalHost host);
    static std::string probeLabel(TerminalHost host);
    static ProbeResult probeResultFromScript(const ScriptRunner::Outcome& outcome, std::string_view label,
                                             const std::optional<std::string>& frontmostBundleID);

    // ---- The monitor --------------------------------------------------------------------------------
    struct Dependencies {
        std::function<QCoro::Task<ProbeResult>()> probe;
        std::function<QCoro::Task<>(double seconds)> sleep;
        std::function<void()> startBridge;
        std::function<void()> disconnectBridge;
        std::function<std::vector<ApplicationWorkspace::RunningApplication>(const std::string&)> runningApplications;
        std::shared_ptr<ForegroundEventSource> events;
        int timerIntervalMilliseconds = kTimerIntervalMilliseconds;
        static Dependencies production(KnownTerminals knownTerminals = {});
    };

    explicit GhosttyForegroundMonitor(std::function<void(const ProbeResult&)> onChange,
                                      Dependencies dependencies = Dependencies::production(),
                                      QObject* parent = nullptr);

    // Installs the bridge, the first probe and the triggers, once.
    void start();
    // Schedules a coalesced probe, after `delaySeconds` when given.
    void refresh(std::optional<double> delaySeconds = std::nullopt);
    void publish(const ProbeResult& result);
    // The last cmux instance quitting closes every bridge connection; no probe follows.
    void handleApplicationTermination(const std::string& applicationID);

    bool isStarted() const { return m_started; }
    bool hasMouseMonitor() const { return m_mouseMonitor; }

private:
    // The probe by application: scripts, the cmux bridge and the applications recognised by name.
    static QCoro::Task<ProbeResult> probeApplication(ProbeEnvironment environment);
    static QCoro::Task<> runRefresh(QPointer<GhosttyForegroundMonitor> monitor, std::optional<double> delaySeconds,
                                    std::function<QCoro::Task<>(double)> sleep,
                                    std::function<QCoro::Task<ProbeResult>()> probe);

    std::function<void(const ProbeResult&)> m_onChange;
    Dependencies m_deps;
    QTimer* m_timer = nullptr;
    bool m_started = false;
    bool m_mouseMonitor = false;
    std::optional<std::string> m_lastSurfaceID;
    std::optional<std::string> m_lastDiagnostic;
    std::optional<std::string> m_lastFrontmostBundleID;
    bool m_refreshIsRunning = false;
    bool m_refreshIsPending = false;
};

}  // namespace quorvin::terminals
