/*
 * Finds which terminal surface is in front and reports it when the answer changes. start()
 * launches the bridge and a first refresh, which a timer and the event source then repeat;
 * refresh() lets one run at a time, runRefresh() awaits the probe, and publish() passes on a
 * result that differs from the last. A probe reads the frontmost application, asks the cmux bridge
 * or a script for its focused surface, and otherwise falls back to the window search. The user may
 * switch applications during these waits, so the identity is read again before a surface is
 * reported.
 */
#include "app/terminals/GhosttyForegroundMonitor.h"

#include "app/language/Localize.h"
#include "app/terminals/CallbackAwaiter.h"
#include "app/terminals/CmuxTerminalBridge.h"
#include "app/terminals/TerminalNavigation.h"

#include "app/support/ApplicationAliases.h"

#include <qcoro/qcorotimer.h>

#include <array>
#include <chrono>

namespace quorvin::terminals {

namespace {

// Applications we recognise whose terminals are not asked for: the Codex desktop client, Warp,
// Visual Studio Code (and Insiders) and Cursor.
constexpr std::array<std::string_view, 5> kRecognisedApplications{
    "com.openai.codex", "dev.warp.Warp-Stable", "com.microsoft.VSCode", "com.microsoft.VSCodeInsiders",
    "com.todesktop.230313mzl4w4u92"};

std::string unsupportedText(std::string_view applicationID) {
    return language::composeText("系统前台不是已支持的终端（%@）", {applicationID});
}

constexpr const char* kFrontmostChangedText = "前台应用已变化，等待重新确认终端";

// After waiting for a script or the bridge, the surface is reported only beside the application it
// was read from.
std::optional<ForegroundProbeResult> frontmostChanged(const GhosttyForegroundMonitor::ProbeEnvironment& environment,
                                                      const std::string& probedID) {
    const auto now = environment.frontmostApplicationID();
    if (!now) return ForegroundProbeResult{std::nullopt, std::nullopt, kFrontmostChangedText};
    if (*now != probedID) return ForegroundProbeResult{std::nullopt, now, kFrontmostChangedText};
    return std::nullopt;
}

}  // namespace

// ---- The probe ------------------------------------------------------------------------------------

std::string GhosttyForegroundMonitor::probeLabel(TerminalHost host) {
    switch (host) {
    case TerminalHost::ghostty: return "Ghostty";
    case TerminalHost::appleTerminal: return "Terminal";
    case TerminalHost::iTerm2: return "iTerm2";
    }
    return {};
}

// Every probe runs under the same 2-second limit as the focus scripts, so a hung terminal cannot
// stall the monitor or the focus confirmation that waits for a probe.
std::string GhosttyForegroundMonitor::probeScript(TerminalHost host) {
    switch (host) {
    case TerminalHost::ghostty:
        return "with timeout of 2 seconds\n"
               "    tell application \"Ghostty\"\n"
               "        set activeTerminal to focused terminal of selected tab of front window\n"
               "        return id of activeTerminal\n"
               "    end tell\n"
               "end timeout";
    case TerminalHost::appleTerminal:
        return "with timeout of 2 seconds\n"
               "    tell application \"Terminal\"\n"
               "        return tty of selected tab of front window\n"
               "    end tell\n"
               "end timeout";
    case TerminalHost::iTerm2:
        return "with timeout of 2 seconds\n"
               "    tell application id \"com.googlecode.iterm2\"\n"
               "        return tty of current session of current window\n"
               "    end tell\n"
               "end timeout";
    }
    return {};
}

GhosttyForegroundMonitor::ProbeResult GhosttyForegroundMonitor::probeResultFromScript(
    const ScriptRunner::Outcome& outcome, std::string_view label, const std::optional<std::string>& frontmostBundleID) {
    const std::string name(label);
    // Only a script that compiled and then failed is reported with its error number and message.
    // An outcome that did not compile goes on to the text check below, and ends as an empty ID if
    // that yields no text.
    if (outcome.compiled && outcome.failed) {
        const std::string number = outcome.errorNumber ? std::to_string(*outcome.errorNumber) : "未知";
        const std::string message = outcome.errorMessage ? *outcome.errorMessage : "未知错误";
        return {std::nullopt, frontmostBundleID, language::composeText("%@ 查询失败 %@：%@", {name, number, message})};
    }
    if (const auto text = TerminalNavigation::scriptResultText(outcome); text && !text->empty()) {
        return {*text, frontmostBundleID, language::composeText("%@ 查询成功", {name})};
    }
    return {std::nullopt, frontmostBundleID, language::composeText("%@ 返回了空终端 ID", {name})};
}

GhosttyForegroundMonitor::ProbeEnvironment GhosttyForegroundMonitor::ProbeEnvironment::production() {
    ProbeEnvironment environment;
    environment.frontmostApplicationID = []() { return ApplicationWorkspace::system()->frontmostApplicationID(); };
    environment.cmuxFocusedSurface = []() { return CmuxTerminalBridge::shared().focusedSurface(); };
    environment.runScript = [](std::string source) -> QCoro::Task<ScriptRunner::Outcome> {
        auto runner = ScriptRunner::system();
        // A probe script may take up to its two seconds, so it runs off this thread. The lambda
        // holds its own copies of the runner and the source, so both last until the run ends.
        auto run = runOffThread<ScriptRunner::Outcome>([runner, source]() { return runner->run(source); });
        auto outcome = co_await run;
        co_return outcome;
    };
    return environment;
}

QCoro::Task<GhosttyForegroundMonitor::ProbeResult> GhosttyForegroundMonitor::probe() {
    auto probing = probe(ProbeEnvironment::production());
    auto result = co_await probing;
    co_return result;
}

GhosttyForegroundMonitor::ProbeEnvironment GhosttyForegroundMonitor::ProbeEnvironment::production(
    KnownTerminals knownTerminals) {
    auto environment = production();
    if (knownTerminals) environment.terminalShownByActiveWindow = windowSearch(ActiveWindowTerminals::system(), knownTerminals);
    return environment;
}

std::function<QCoro::Task<std::optional<std::string>>()> GhosttyForegroundMonitor::windowSearch(
    std::shared_ptr<ActiveWindowTerminals> windows, KnownTerminals knownTerminals) {
    return [windows, knownTerminals]() -> QCoro::Task<std::optional<std::string>> {
        // knownTerminals is called anew for each search, so the search works with the list as it
        // is at that moment.
        auto searching = windows->shownByActiveWindowOnceSearched(knownTerminals());
        const auto shown = co_await searching;
        // Several agents' devices in one window (tmux panes side by side): none is the one in front.
        if (shown.size() != 1) co_return std::nullopt;
        co_return *shown.begin();
    };
}

GhosttyForegroundMonitor::ProbeResult GhosttyForegroundMonitor::probeResultFromWindow(
    const std::string& device, const std::optional<std::string>& frontmostBundleID) {
    return {device, frontmostBundleID, language::composeText("活动窗口显示终端 %@", {device})};
}

// Where no script or bridge names the focused surface, the window search may: it finds which
// agent's terminal device the active window shows for any terminal, scriptable or not.
QCoro::Task<GhosttyForegroundMonitor::ProbeResult> GhosttyForegroundMonitor::probe(ProbeEnvironment environment) {
    auto probing = probeApplication(environment);
    auto result = co_await probing;
    // The search is skipped when a surface is already known, when the application changed during
    // the probe, or when no search is set. The change is recognised by its diagnostic text, so
    // that constant must not be used for another outcome.
    if (result.surfaceID || result.diagnostic == kFrontmostChangedText || !environment.terminalShownByActiveWindow)
        co_return result;
    const auto device = co_await environment.terminalShownByActiveWindow();
    if (!device) co_return result;
    // The window was read after the application: both must be the same one's.
    const auto now = environment.frontmostApplicationID();
    // Both sides are optionals, and two absent ones are equal: a terminal can be reported from the
    // window even if the application could not be identified.
    if (now != result.frontmostBundleID) co_return ProbeResult{std::nullopt, now, kFrontmostChangedText};
    co_return probeResultFromWindow(*device, result.frontmostBundleID);
}

QCoro::Task<GhosttyForegroundMonitor::ProbeResult> GhosttyForegroundMonitor::probeApplication(ProbeEnvironment environment) {
    // The first match decides: cmux through its bridge, then a scriptable host, then a recognised
    // application that is not asked, and last the unsupported text. The identity read here is the
    // one frontmostChanged() compares with after a wait.
    const auto probedID = environment.frontmostApplicationID();
    if (!probedID) co_return ProbeResult{std::nullopt, std::nullopt, unsupportedText("未知")};
    // The lists below name applications by their macOS identifiers; a Linux identity ("cursor",
    // "code", a flatpak id) is compared under the identifier the alias table gives it, while the
    // result keeps the identity as read.
    const auto listedID = support::listedApplicationIdentifier(*probedID);

    if (listedID == kCmuxApplicationID) {
        const auto surface = co_await environment.cmuxFocusedSurface();
        if (auto changed = frontmostChanged(environment, *probedID)) co_return *changed;
        if (surface) co_return ProbeResult{surface->terminalSurfaceID(), probedID, "cmux 查询成功"};
        co_return ProbeResult{std::nullopt, probedID, "cmux 当前终端尚未确认"};
    }
    if (const auto host = terminalHostFromRaw(listedID)) {
        const auto outcome = co_await environment.runScript(probeScript(*host));
        if (auto changed = frontmostChanged(environment, *probedID)) co_return *changed;
        co_return probeResultFromScript(outcome, probeLabel(*host), probedID);
    }
    for (const auto recognised : kRecognisedApplications) {
        // A missing surface here is not final: probe() still runs the window search for these
        // applications, if one is set, as it does for unsupported ones.
        if (listedID == recognised) co_return ProbeResult{std::nullopt, probedID, "已识别应用 · 不查询具体终端标签"};
    }
    co_return ProbeResult{std::nullopt, probedID, unsupportedText(*probedID)};
}

// ---- The monitor ----------------------------------------------------------------------------------

GhosttyForegroundMonitor::Dependencies GhosttyForegroundMonitor::Dependencies::production(KnownTerminals knownTerminals) {
    Dependencies deps;
    deps.probe = [knownTerminals]() { return GhosttyForegroundMonitor::probe(ProbeEnvironment::production(knownTerminals)); };
    deps.sleep = [](double seconds) -> QCoro::Task<> {
        // Fractions of a millisecond are cut off: 0.25 seconds becomes 250 ms, 0.0005 becomes 0.
        co_await QCoro::sleepFor(std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0)));
    };
    deps.startBridge = []() { CmuxTerminalBridge::shared().start(); };
    deps.disconnectBridge = []() { CmuxTerminalBridge::shared().disconnectAll(); };
    deps.runningApplications = [](const std::string& applicationID) {
        return ApplicationWorkspace::system()->runningApplications(applicationID);
    };
    deps.events = ForegroundEventSource::system();
    return deps;
}

GhosttyForegroundMonitor::GhosttyForegroundMonitor(std::function<void(const ProbeResult&)> onChange,
                                                   Dependencies dependencies, QObject* parent)
    : QObject(parent), m_onChange(std::move(onChange)), m_deps(std::move(dependencies)) {}

void GhosttyForegroundMonitor::start() {
    // A second call does nothing; otherwise it would add another timer and connect each event
    // twice.
    if (m_started) return;
    m_started = true;
    if (m_deps.startBridge) m_deps.startBridge();
    // The first refresh does not wait for the timer. It follows the bridge start so that a first
    // probe of cmux does not ask a bridge that was never started.
    refresh();
    m_timer = new QTimer(this);
    m_timer->setInterval(m_deps.timerIntervalMilliseconds);
    connect(m_timer, &QTimer::timeout, this, [this]() { refresh(); });
    m_timer->start();
    if (m_deps.events) {
        connect(m_deps.events.get(), &ForegroundEventSource::applicationActivated, this,
                [this]() { refresh(kTriggerDelaySeconds); });
        connect(m_deps.events.get(), &ForegroundEventSource::mouseDown, this, [this]() { refresh(kTriggerDelaySeconds); });
        connect(m_deps.events.get(), &ForegroundEventSource::applicationTerminated, this,
                [this](const QString& applicationID) { handleApplicationTermination(applicationID.toStdString()); });
        m_mouseMonitor = m_deps.events->start();
    }
}

void GhosttyForegroundMonitor::refresh(std::optional<double> delaySeconds) {
    if (m_refreshIsRunning) {
        // Triggers during a run collapse into one flag: three of them lead to one further refresh.
        // Their delay is dropped, as runRefresh() starts the follow-up without one.
        m_refreshIsPending = true;
        return;
    }
    m_refreshIsRunning = true;
    // Nothing waits for the returned task: a QCoro coroutine starts at once and goes on after its
    // task object is gone.
    runRefresh(QPointer<GhosttyForegroundMonitor>(this), delaySeconds, m_deps.sleep, m_deps.probe);
}

// The monitor may be destroyed while this is suspended, so it comes as a QPointer, and sleep and
// probe come by value. The copies live in the coroutine's frame, and after the last wait a null
// pointer ends the run before any member is touched.
QCoro::Task<> GhosttyForegroundMonitor::runRefresh(QPointer<GhosttyForegroundMonitor> monitor,
                                                   std::optional<double> delaySeconds,
                                                   std::function<QCoro::Task<>(double)> sleep,
                                                   std::function<QCoro::Task<ProbeResult>()> probe) {
    if (delaySeconds) co_await sleep(*delaySeconds);
    const auto result = co_await probe();
    if (monitor.isNull()) co_return;
    // Cleared before publishing, so a refresh() called from the onChange callback starts a run of
    // its own instead of only setting the pending flag.
    monitor->m_refreshIsRunning = false;
    monitor->publish(result);
    // The callback may have destroyed the monitor, hence the second null test. The flag is cleared
    // before refresh() so that triggers arriving during the new run are kept.
    if (!monitor.isNull() && monitor->m_refreshIsPending) {
        monitor->m_refreshIsPending = false;
        monitor->refresh();
    }
}

void GhosttyForegroundMonitor::publish(const ProbeResult& result) {
    // m_lastDiagnostic is absent until the first publish, so the first result is passed on even if
    // it has no surface and no application. Later ones must differ in one of the three fields; a
    // refresh that finds the same state stays silent.
    const bool changed = result.surfaceID != m_lastSurfaceID || !m_lastDiagnostic ||
                         *m_lastDiagnostic != result.diagnostic || result.frontmostBundleID != m_lastFrontmostBundleID;
    m_lastSurfaceID = result.surfaceID;
    m_lastDiagnostic = result.diagnostic;
    m_lastFrontmostBundleID = result.frontmostBundleID;
    if (changed && m_onChange) m_onChange(result);
}

void GhosttyForegroundMonitor::handleApplicationTermination(const std::string& applicationID) {
    if (applicationID != kCmuxApplicationID) return;
    // Runs from the event loop after the current signal handler has returned, and Qt drops the
    // call if this object is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this]() {
            if (!m_started) return;
            // One live instance keeps the helpers connected. If the list is empty or every entry
            // is terminated, the loop falls through and the connections are closed.
            for (const auto& application : m_deps.runningApplications(std::string(kCmuxApplicationID))) {
                if (!application.terminated) return;  // cmux still runs
            }
            if (m_deps.disconnectBridge) m_deps.disconnectBridge();
        },
        Qt::QueuedConnection);
}

}  // namespace quorvin::terminals
