#pragma once
// Knows which terminal surface the user is looking at: the frontmost application and, for Ghostty,
// Terminal, iTerm2 and cmux, the id of its focused terminal. It probes at start, every 5 seconds
// and 50 ms after every activation or mouse-down, runs one probe at a time (any number of requests
// during a running probe become exactly one more probe right after it), and calls its owner only
// when the result changed.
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
    struct ProbeEnvironment {
        std::function<std::optional<std::string>()> frontmostApplicationID;
        std::function<QCoro::Task<std::optional<CmuxTerminalIdentity>>()> cmuxFocusedSurface;
        // Runs a probe script away from the calling thread.
        std::function<QCoro::Task<ScriptRunner::Outcome>(std::string)> runScript;
        static ProbeEnvironment production();
    };
    // Main thread; never fails: every failure is a result without a surface and with a diagnostic.
    static QCoro::Task<ProbeResult> probe();
    static QCoro::Task<ProbeResult> probe(ProbeEnvironment environment);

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
        static Dependencies production();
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
