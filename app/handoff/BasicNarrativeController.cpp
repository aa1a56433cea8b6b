// Construction, switches and published presentation of the handoff coordinator.
#include "app/handoff/BasicNarrativeController.h"

#include "app/handoff/ProtectedMediaApplications.h"
#include "app/handoff/SessionWatcher.h"
#include "app/language/Localize.h"
#include "app/platform/DesktopAppearance.h"
#include "app/platform/Logging.h"

#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimerEvent>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <coroutine>
#include <unordered_map>
#include <utility>

namespace quorvin::handoff {
namespace {

QString stateRaw(GlobalHandoffPolicy::State state) {
    using State = GlobalHandoffPolicy::State;
    switch (state) {
    case State::working: return "working";
    case State::ready: return "ready";
    case State::permission: return "permission";
    case State::question: return "question";
    case State::unknown: return "unknown";
    }
    // Reached only by a value outside the enumeration; the switch has no default, which lets a
    // compiler warn when a new state is left out.
    return "unknown";
}

QVariantMap agentValue(const GlobalHandoffPolicy::Agent& agent) {
    QVariantMap value{{"id", QString::fromStdString(agent.id)},
                      {"label", QString::fromStdString(agent.label)},
                      {"state", stateRaw(agent.state)}};
    // An optional field that is empty leaves its key out of the map, so a reader tests for the key
    // rather than for an empty string.
    if (agent.application) value.insert("application", QString::fromStdString(*agent.application));
    if (agent.terminal) value.insert("terminal", QString::fromStdString(*agent.terminal));
    if (agent.questionToken) value.insert("questionToken", QString::fromStdString(*agent.questionToken));
    if (agent.handoffToken) value.insert("handoffToken", QString::fromStdString(*agent.handoffToken));
    return value;
}

QString activityRaw(NarrativePresentationSnapshot::Activity activity) {
    using Activity = NarrativePresentationSnapshot::Activity;
    switch (activity) {
    case Activity::waiting: return "waiting";
    case Activity::handling: return "handling";
    case Activity::available: return "available";
    case Activity::manual: return "manual";
    }
    return "waiting";
}

QString reasonRaw(MediaCommandFailure::Reason reason) {
    using Reason = MediaCommandFailure::Reason;
    switch (reason) {
    case Reason::sourceChanged: return "sourceChanged";
    case Reason::commandNotSent: return "commandNotSent";
    case Reason::applicationUnavailable: return "applicationUnavailable";
    }
    return "commandNotSent";
}

// Shortens a session id for the log: "abcdefgh" becomes "cdefgh", and an id of six bytes or fewer
// is kept whole.
std::string lastSix(const std::string& id) { return id.size() <= 6 ? id : id.substr(id.size() - 6); }

// One object per thread wakes every sleeper: the monitor sleeps four times a second for as long as
// the application runs, and a timer object made, connected and torn down for each of those sleeps
// costs more than the tick's own work.
class SleepTimers final : public QObject {
public:
    // Lives as long as the application when made on its thread, so no timer outlives the event
    // dispatcher at exit.
    static SleepTimers& ofThisThread() {
        auto& timers = current();
        if (!timers) {
            timers = new SleepTimers;
            // A QObject's parent must live on the same thread, so the application becomes the
            // parent only on its own thread.
            if (auto* application = QCoreApplication::instance(); application && application->thread() == QThread::currentThread())
                timers->setParent(application);
        }
        return *timers;
    }

    int add(std::chrono::milliseconds delay, std::coroutine_handle<> sleeper) {
        // A coarse timer may fire up to 5 % early. Twenty ticks that each come a few milliseconds
        // early add up to less than the 5 s countdown, which then ends only on the next tick.
        const int id = startTimer(delay, Qt::PreciseTimer);
        // startTimer returns 0 when it fails. The handle is then not kept, and the 0 tells the
        // caller that nobody will wake the coroutine.
        if (id != 0) m_sleepers.emplace(id, sleeper);
        return id;
    }

    // A sleeper whose coroutine is destroyed before its time must never be resumed.
    static void remove(int id) {
        // Reads the pointer directly instead of through ofThisThread, which would create a new
        // object just to remove nothing from it once the old one is gone at exit.
        auto* timers = current().data();
        if (timers && timers->m_sleepers.erase(id) != 0) timers->killTimer(id);
    }

protected:
    void timerEvent(QTimerEvent* event) override {
        // Qt timers repeat until killed, and one sleep needs a single shot.
        killTimer(event->timerId());
        const auto found = m_sleepers.find(event->timerId());
        if (found == m_sleepers.end()) return;
        // The handle is copied out and its entry erased before resuming. The resumed coroutine may
        // sleep again at once, which inserts into this map and could invalidate the iterator.
        const auto sleeper = found->second;
        m_sleepers.erase(found);
        sleeper.resume();
    }

private:
    static QPointer<SleepTimers>& current() {
        // A QPointer turns null by itself when the application deletes the object, so later calls
        // on this thread see that it is gone instead of using a dangling address.
        thread_local QPointer<SleepTimers> timers;
        return timers;
    }

    std::unordered_map<int, std::coroutine_handle<>> m_sleepers;
};

// An awaitable for one sleep. m_timer is nonzero only between suspension and waking, and in that
// span the destructor cancels the timer, so a coroutine destroyed while asleep is not resumed.
class PreciseSleep {
public:
    explicit PreciseSleep(std::chrono::milliseconds delay) : m_delay(delay) {}
    // The coroutine takes its own copy before it suspends; only the copy ever holds a timer.
    PreciseSleep(PreciseSleep&& other) noexcept : m_delay(other.m_delay), m_timer(std::exchange(other.m_timer, 0)) {}
    // Assigning over an object that holds a timer would lose that timer's id, so only move
    // construction is allowed.
    PreciseSleep& operator=(PreciseSleep&&) = delete;
    ~PreciseSleep() {
        if (m_timer != 0) SleepTimers::remove(m_timer);
    }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> sleeper) {
        m_timer = SleepTimers::ofThisThread().add(m_delay, sleeper);
        return m_timer != 0;  // no timer could be started: go on at once rather than never
    }
    // The timer has already been killed. Qt may give its id to a new timer, so keeping the id
    // could make the destructor cancel somebody else's sleep.
    void await_resume() noexcept { m_timer = 0; }

private:
    std::chrono::milliseconds m_delay;
    int m_timer = 0;
};

}  // namespace

QCoro::Task<> BasicNarrativeController::monotonicSleep(double seconds) {
    // Rounds to whole milliseconds: 0.25 becomes 250, and a negative duration becomes 0, which
    // still passes through the event loop once.
    co_await PreciseSleep(std::chrono::milliseconds(std::max(0LL, std::llround(seconds * 1000.0))));
}

// Fills in the missing callbacks first, as the reminder and the rest of the constructor use them
// without testing for null. presentsReminders has no fallback here, nor do the callbacks for
// agents, media target and exclusions, which later methods call directly.
BasicNarrativeController::BasicNarrativeController(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)) {
    // Whatever the caller left out acts as "nothing there": no media, no command, no navigation.
    if (!m_deps.clock)
        m_deps.clock = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    if (!m_deps.sleep)
        m_deps.sleep = monotonicSleep;
    if (!m_deps.readMedia)
        m_deps.readMedia = [](std::string) -> QCoro::Task<std::optional<MediaSourceObservation>> { co_return std::nullopt; };
    if (!m_deps.send) m_deps.send = [](std::string, std::string, std::string) -> QCoro::Task<bool> { co_return false; };
    if (!m_deps.navigateToAgent) m_deps.navigateToAgent = [](Agent) -> QCoro::Task<bool> { co_return false; };
    if (!m_deps.screenLocked) m_deps.screenLocked = [] { return false; };
    if (!m_deps.activateMediaApplication)
        m_deps.activateMediaApplication = [](std::string) -> QCoro::Task<bool> { co_return false; };
    if (!m_deps.reduceMotion) m_deps.reduceMotion = [] { return false; };
    // Built after the defaults are in place, because it is handed the reduceMotion and sleep
    // functions themselves.
    m_reminder = new HandoffBannerPresentation(m_deps.reduceMotion, m_deps.sleep, this);
    if (m_deps.presentsReminders() && m_deps.sessionWatcher) {
        // Queued: the watcher reports from D-Bus callbacks; the switch runs on its own turn of the
        // event loop, and not at all once this object is gone.
        connect(m_deps.sessionWatcher.get(), &SessionWatcher::suspendRequested, this,
                &BasicNarrativeController::suspend, Qt::QueuedConnection);
        connect(m_deps.sessionWatcher.get(), &SessionWatcher::resumeRequested, this, &BasicNarrativeController::resume,
                Qt::QueuedConnection);
    }
    // The desktop's settings change together; of them only reduced motion concerns this object's
    // views, which follow it while they are open.
    m_reducedMotion = m_deps.reduceMotion();
    // `this` as the connection's context ends the connection with this object, while the shared
    // appearance object may live on.
    connect(&platform::DesktopAppearance::shared(), &platform::DesktopAppearance::changed, this, [this] {
        const bool reduce = m_deps.reduceMotion();
        if (reduce == m_reducedMotion) return;
        m_reducedMotion = reduce;
        emit reduceMotionChanged();
    });
}

// The monitor was handed its own reference to the token, so the cancelled flag can still be read
// after this object is gone.
BasicNarrativeController::~BasicNarrativeController() { cancelMonitor(); }

// ---- Switches ------------------------------------------------------------------------------------

void BasicNarrativeController::suspend() {
    // Set before anything else so that syncPresentation below already sees the desk as locked and
    // does not report media as available.
    m_suspended = true;
    // A handoff the user asked for that still waits will not happen now: its agent waits again.
    // Newest first: each handoff's snapshot holds the agents the earlier ones took, so undoing them
    // in reverse leaves the desk as it was before the first.
    const auto taken = std::exchange(m_takenAgents, {});
    for (auto newest = taken.rbegin(); newest != taken.rend(); ++newest)
        m_automatic.giveBack((*newest)->agent, (*newest)->before);
    // Work in progress, such as pauseMediaForExperiencePreview, compares m_generation after its
    // waits and gives up when it has changed.
    newGeneration();
    if (m_deps.stopMediaReader) m_deps.stopMediaReader();
    // Runs after the handoffs are undone, because giveBack restores resumeSuppressed from its
    // snapshot and could otherwise wipe out the block that an interrupted video countdown sets
    // here.
    m_automatic.clearCountdown();
    m_videoCountdownOwner.reset();
    syncPresentation();
}

// Only lifts the block. Agents deferred by the suspension remain deferred and start no countdown
// merely because the session is back.
void BasicNarrativeController::resume() { m_suspended = false; }

AutomaticHandoff BasicNarrativeController::primedMachine(const std::vector<Agent>& agents) const {
    return AutomaticHandoff::primed(agents, m_deps.clock());
}

void BasicNarrativeController::setEnabled(bool enabled, bool notify) {
    if (enabled == m_enabled) return;
    // The new value is offered to the owner before any state changes. If saving fails, the failure
    // is published and the switch stays where it was; with `notify` false the owner is not asked.
    if (notify &&
        !publishSaveFailure(m_enabledSaveFailure, m_activationChanged(enabled), &BasicNarrativeController::enabledSaveFailureChanged))
        return;
    // The old monitor is stopped before the machine is replaced, so it cannot go on stepping a
    // state that belongs to the former setting.
    cancelMonitor();
    newGeneration();
    m_automatic = AutomaticHandoff();

    if (m_countdown) {
        m_countdown.reset();
        emit countdownChanged();
    }
    setHovering(false);
    m_videoCountdownOwner.reset();
    m_manualAgentSnapshot.reset();
    publishManualMediaFeedback(std::nullopt);
    publishMediaFailure(std::nullopt);
    publishHandoffFailure(std::nullopt);
    m_handoffFailureTargetID.reset();

    m_enabled = enabled;
    emit enabledChanged();
    if (!m_pending.empty()) {
        m_pending.clear();
        emit pendingChanged();
    }
    if (m_handling) {
        m_handling = false;
        emit handlingChanged();
    }
    publishStatus(enabled ? kStatusSwitchedOn : kStatusSwitchedOff);

    if (!enabled) {
        // The queue, handling flag and countdown were already cleared above, so only the activity
        // is left to work out. The panel is then ordered out at once, without waiting for a
        // dismissal to finish as dismissReminder does.
        refreshPresentation();
        m_reminder->reset();
        if (m_panel) m_panel->orderOut();
        return;
    }
    // Priming keeps agents that were already waiting at switch-on from raising a countdown; only
    // later changes do.
    m_automatic = primedMachine(m_agents());
    syncPresentation();
    startMonitor(std::nullopt);
}

void BasicNarrativeController::setMode(const QString& raw) {
    // A text that names no mode is ignored and the current mode stays.
    if (const auto mode = mediaModeFromRaw(raw.toStdString())) setMode(*mode);
}

void BasicNarrativeController::setMode(MediaMode mode) {
    if (mode == m_mode) return;
    // The save is tried before the monitor is stopped, so a failed save leaves the running loop
    // untouched.
    if (!publishSaveFailure(m_modeSaveFailure, m_modeChanged(mode), &BasicNarrativeController::modeSaveFailureChanged)) return;
    cancelMonitor();
    newGeneration();
    m_videoCountdownOwner.reset();
    setHovering(false);
    m_reminder->reset();
    if (m_panel) m_panel->orderOut();

    publishMediaFailure(std::nullopt);
    publishHandoffFailure(std::nullopt);
    m_handoffFailureTargetID.reset();
    publishManualMediaFeedback(std::nullopt);

    const auto agents = m_agents();
    // The snapshot marks a desk under manual control for as long as the agents stay as they were.
    // In that case the machine is neither primed again nor stepped; any difference drops the
    // snapshot.
    const bool manual = m_manualAgentSnapshot && *m_manualAgentSnapshot == agentSnapshot(agents);
    if (!manual) m_manualAgentSnapshot.reset();

    // The step runs on a copy that replaces m_automatic when complete. It is given the new mode
    // explicitly, since m_mode still holds the old one until further down.
    auto machine = m_automatic;
    if (!manual) machine = primedMachine(agents);
    std::optional<Effect> effect;
    std::optional<AutomaticHandoff> beforeTake;
    if (m_enabled && !m_experiencePreviewActive && !manual) {
        effect = machine.update(agents, m_foreground(), mode, lockedNow(), false, m_deps.clock(),
                                currentMediaTarget().has_value(), &beforeTake);
    }
    m_automatic = std::move(machine);
    // The first step may take the waiting agent the user is at: a lock before its pause gives it back.
    auto taken = effect && beforeTake ? recordTaken(*effect, std::move(*beforeTake)) : nullptr;
    // Remembers which application a video countdown was started for; the id is passed on to the
    // monitor when it starts.
    if (m_automatic.countdown && m_automatic.countdown->isVideo()) m_videoCountdownOwner = currentMediaTarget();

    syncPresentation();
    // The gate is switched before modeChanged is emitted, so a listener of that signal finds it
    // already in its new position.
    m_musicGate(mode == MediaMode::music);
    m_mode = mode;
    emit modeChanged();
    if (m_enabled) startMonitor(effect, std::move(taken));
}

// Entering and leaving the preview both start from a primed machine and a fresh agent snapshot.
// The activity therefore reads manual until an agent changes, and neither switch raises a
// countdown for agents already waiting.
void BasicNarrativeController::setExperiencePreviewActive(bool active) {
    if (active == m_experiencePreviewActive) return;
    m_experiencePreviewActive = active;
    emit experiencePreviewActiveChanged();
    newGeneration();
    m_automatic = primedMachine(m_agents());
    m_manualAgentSnapshot = agentSnapshot();
    syncPresentation();
}

// For callers that cannot await: the coroutine starts at once and its result is dropped.
void BasicNarrativeController::pauseMediaForExperiencePreviewLater() { pauseMediaForExperiencePreview(); }

// Sends one pause command for the preview, if the media may be controlled. True means the command
// was sent, not that playback has stopped. After a wait, `self` is tested before any member is
// read, since this object may have been destroyed meanwhile.
QCoro::Task<bool> BasicNarrativeController::pauseMediaForExperiencePreview() {
    QPointer<BasicNarrativeController> self(this);
    if (!m_experiencePreviewActive || m_suspended || m_deps.screenLocked()) co_return false;
    const auto generation = m_generation;
    // Lets a command already in progress finish first, polling at a fixed interval and giving up
    // when the preview ends or a new generation begins.
    while (m_busy || m_manualCommandInFlight) {
        co_await m_deps.sleep(kBusyPollSeconds);
        if (!self || m_generation != generation || !m_experiencePreviewActive) co_return false;
    }
    const auto observation = co_await m_deps.readMedia(m_deps.helper);
    if (!self || m_generation != generation) co_return false;
    // The screen may have been locked or the preview closed while the reading was under way, so
    // the entry conditions are tested once more.
    if (!m_experiencePreviewActive || m_suspended || m_deps.screenLocked()) co_return false;
    if (!observation || !observation->available) co_return false;
    const auto owner = observation->owner();
    if (owner.empty() || m_exclusions().contains(owner) || isProtectedMediaApplication(owner)) co_return false;
    const bool sent = co_await m_deps.send("pause", observation->bundleIdentifier, m_deps.helper);
    co_return sent;
}

// ---- Monitor and presentation ---------------------------------------------------------------------

void BasicNarrativeController::cancelMonitor() {
    // The flag must be set before the reference is dropped, as it is what tells a loop still
    // holding the token to stop.
    if (m_monitor) m_monitor->cancelled = true;
    m_monitor.reset();
}

void BasicNarrativeController::startMonitor(std::optional<Effect> initialEffect, std::shared_ptr<TakenAgent> taken) {
    // Each monitor gets a token of its own, so cancelling one does not touch its successor. The
    // previous monitor must already be cancelled: overwriting m_monitor here would leave it
    // without a way to be stopped.
    auto token = std::make_shared<MonitorToken>();
    m_monitor = token;
    runMonitor(std::move(token), std::move(initialEffect), std::move(taken), m_generation, m_videoCountdownOwner);
}

bool BasicNarrativeController::lockedNow() const { return m_suspended || m_deps.screenLocked(); }

// Copies the machine's state into the published members and emits a signal for just those that
// differ, storing the value before its signal. It must run after a change to m_automatic for the
// views and the reminder to follow.
void BasicNarrativeController::syncPresentation() {
    if (m_pending != m_automatic.policy.pending) {
        m_pending = m_automatic.policy.pending;
        emit pendingChanged();
    }
    // Rounds up, so 4.2 s left shows as 5 and 0.3 s as 1; zero appears only when no time is left.
    const int seconds = static_cast<int>(std::ceil(m_automatic.remaining));
    const bool handling = m_automatic.policy.handling.has_value();
    if (handling != m_handling) {
        m_handling = handling;
        emit handlingChanged();
    }
    const bool countdownChanged = m_countdown != m_automatic.countdown;
    if (countdownChanged) {
        m_countdown = m_automatic.countdown;
        // The local variable of the same name hides the signal, hence the explicit `this->`.
        emit this->countdownChanged();
    }
    if (seconds != m_seconds) {
        m_seconds = seconds;
        emit secondsChanged();
    }
    refreshPresentation();
    if (!m_deps.presentsReminders()) return;

    if (countdownChanged) {
        if (!m_countdown) {
            logLine(QStringLiteral("结束当前交接提醒"));
        } else if (m_countdown->isVideo()) {
            logLine(QStringLiteral("显示返回媒体提醒"));
        } else {
            logLine(QStringLiteral("显示工作交接提醒 session=…%1 mode=%2 pending=%3")
                        .arg(QString::fromStdString(lastSix(m_countdown->agent->id)), modeRaw())
                        .arg(m_pending.size()));
        }
    }
    if (!m_countdown) {
        if (countdownChanged) dismissReminder();
        return;
    }
    // The same countdown is presented again only when its window was ordered out meanwhile: each
    // presentation opens the banner anew, and the countdown stands still while it opens.
    if (!countdownChanged && (!m_panel || m_panel->isVisible())) return;
    presentReminder();
}

void BasicNarrativeController::presentReminder() {
    // The panel is made and shown before the banner is presented in it. It can still be null if
    // none was made, so later uses test for it.
    showReminderPanel();
    if (m_panel) m_panel->setAcceptsMouse(true);
    setHovering(false);
    QPointer<BasicNarrativeController> self(this);
    // A video countdown has no agent and counts as reachable, as does an agent when no canNavigate
    // callback was supplied.
    const bool reachable = !m_countdown->agent || !m_deps.canNavigate || m_deps.canNavigate(*m_countdown->agent);
    m_reminder->present(HandoffNotice::fromCountdown(*m_countdown, reachable), [self] {
        // The opening time does not count against the countdown.
        if (self) self->m_automatic.restartCountdownClock(self->m_deps.clock());
    });
}

void BasicNarrativeController::dismissReminder() {
    setHovering(false);
    // Clicks are refused from the start of the dismissal, while the panel itself stays until the
    // dismissal reports its end.
    if (m_panel) m_panel->setAcceptsMouse(false);
    QPointer<BasicNarrativeController> self(this);
    m_reminder->dismiss([self] {
        if (self && self->m_panel) self->m_panel->orderOut();
    });
}

void BasicNarrativeController::showReminderPanel() {
    if (!m_deps.presentsReminders()) return;
    // Made on first use and then kept; ordering it out only hides it, so the next reminder shows
    // the same panel.
    if (!m_panel) m_panel = m_deps.makeReminderPanel(*this);
    if (m_panel) m_panel->show();
}

// Derives the displayed activity from scratch, with the first matching case winning: disabled,
// manual control, an agent in hand, media available, then plain waiting. The order matters, as a
// manually controlled desk may also have an agent in hand and must still read as manual.
void BasicNarrativeController::refreshPresentation() {
    using Activity = NarrativePresentationSnapshot::Activity;
    using State = GlobalHandoffPolicy::State;
    NarrativePresentationSnapshot snapshot;
    snapshot.hasAvailableMedia = currentMediaTarget().has_value();
    const auto agents = m_enabled ? m_agents() : std::vector<Agent>();
    const auto& handlingID = m_automatic.policy.handling;
    if (!m_enabled) {
        snapshot.activity = Activity::waiting;
    } else if ((m_manualAgentSnapshot && *m_manualAgentSnapshot == agentSnapshot(agents)) ||
               m_automatic.resumeSuppressed) {
        snapshot.activity = Activity::manual;
    } else if (handlingID && std::any_of(agents.begin(), agents.end(), [&](const Agent& agent) {
                   // An agent that is working but has an open question still counts as in hand.
                   // One whose state is unknown does not, even though the policy still names it as
                   // handled.
                   return agent.id == *handlingID &&
                          ((agent.state == State::working && agent.questionToken) ||
                           (agent.state != State::working && agent.state != State::unknown));
               })) {
        snapshot.activity = Activity::handling;
    } else if (snapshot.hasAvailableMedia &&
               std::any_of(agents.begin(), agents.end(), [](const Agent& agent) { return agent.state == State::working; }) &&
               !handlingID && m_automatic.policy.pending.empty() && !m_suspended && !m_experiencePreviewActive &&
               !m_deps.screenLocked()) {
        // A countdown towards an agent reads as waiting; with no countdown, or one leading back to
        // the video, the media counts as available.
        snapshot.activity =
            !m_automatic.countdown || m_automatic.countdown->isVideo() ? Activity::available : Activity::waiting;
    } else {
        snapshot.activity = Activity::waiting;
    }
    if (snapshot == m_presentation) return;
    m_presentation = snapshot;
    emit presentationChanged();
}

std::optional<std::string> BasicNarrativeController::currentMediaTarget() const {
    auto target = m_mediaTarget();
    if (!target || target->empty()) return std::nullopt;
    // Excluded, protected and fallback identifiers yield the same empty result as no target, so
    // callers need only one test to know whether media may be controlled.
    if (m_exclusions().contains(*target) || isProtectedMediaApplication(*target) || isFallbackIdentifier(*target))
        return std::nullopt;
    return target;
}

void BasicNarrativeController::recordMediaFailure(MediaCommandAction action, MediaCommandFailure::Reason reason,
                                                  std::optional<std::string> owner) {
    // Stored before the failure is published, so a listener of mediaFailureChanged already finds
    // the target that belongs to it.
    m_failureTargetAtCreation = currentMediaTarget();
    // The new id tells two failures apart even when action, reason and owner are the same.
    publishMediaFailure(MediaCommandFailure{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(),
                                            action, reason, std::move(owner)});
}

std::vector<BasicNarrativeController::Agent> BasicNarrativeController::agentSnapshot(
    std::optional<std::vector<Agent>> agents) const {
    // Keeps just the id, state and tokens. A renamed agent or a changed terminal therefore does
    // not end manual control, while a new state or question does.
    std::vector<Agent> snapshot;
    for (const auto& agent : agents ? *agents : m_agents()) {
        Agent reduced;
        reduced.id = agent.id;
        reduced.state = agent.state;
        reduced.questionToken = agent.questionToken;
        reduced.handoffToken = agent.handoffToken;
        snapshot.push_back(std::move(reduced));
    }
    // Sorting by id makes two snapshots equal even when the agents were listed in a different
    // order.
    std::stable_sort(snapshot.begin(), snapshot.end(), [](const Agent& a, const Agent& b) { return a.id < b.id; });
    return snapshot;
}

void BasicNarrativeController::logLine(const QString& line) const {
    // Without noquote, QDebug would put the text in quotation marks and escape characters in it.
    qCInfo(platform::logCategory("Handoff")).noquote() << line;
}

// ---- Published values ----------------------------------------------------------------------------

void BasicNarrativeController::setHovering(bool hovering) {
    // As in the publish methods below, an unchanged value emits nothing, and the new value is
    // stored before the signal so that a slot reading it back gets the current one.
    if (hovering == m_hovering) return;
    m_hovering = hovering;
    emit hoveringChanged();
}

void BasicNarrativeController::publishStatus(std::string status) {
    if (status == m_status) return;
    m_status = std::move(status);
    emit statusChanged();
}

void BasicNarrativeController::publishMediaCommandStatus(std::optional<std::string> status) {
    if (status == m_mediaCommandStatus) return;
    m_mediaCommandStatus = std::move(status);
    emit mediaCommandStatusChanged();
}

void BasicNarrativeController::publishMediaFailure(std::optional<MediaCommandFailure> failure) {
    if (failure == m_mediaFailure) return;
    m_mediaFailure = std::move(failure);
    emit mediaFailureChanged();
}

void BasicNarrativeController::publishManualMediaFeedback(std::optional<ManualMediaFeedback> feedback) {
    if (feedback == m_manualMediaFeedback) return;
    m_manualMediaFeedback = std::move(feedback);
    emit manualMediaFeedbackChanged();
}

void BasicNarrativeController::publishHandoffFailure(std::optional<std::string> failure) {
    if (failure == m_handoffFailure) return;
    m_handoffFailure = std::move(failure);
    emit handoffFailureChanged();
}

bool BasicNarrativeController::publishSaveFailure(SaveFailure& field, SaveFailure failure,
                                                  void (BasicNarrativeController::*changed)()) {
    // An empty failure means the setting was saved. The result is decided before the value may be
    // moved into the field, and it tells the caller whether to go ahead.
    const bool kept = !failure;
    // A successful save after a failed one also differs, so it clears the old failure and signals
    // that; repeated successes stay silent.
    if (failure != field) {
        field = std::move(failure);
        emit(this->*changed)();
    }
    return kept;
}

void BasicNarrativeController::publishManualCommandInFlight(bool inFlight) {
    if (inFlight == m_manualCommandInFlight) return;
    m_manualCommandInFlight = inFlight;
    emit manualCommandInFlightChanged();
}

// The length is passed along because a string view need not end in a null character.
QString BasicNarrativeController::modeRaw() const { return QString::fromUtf8(toRaw(m_mode).data(), static_cast<qsizetype>(toRaw(m_mode).size())); }

QVariantMap BasicNarrativeController::countdownValue() const {
    // No countdown gives an empty map. A video countdown has only "kind", while a human one also
    // carries its "agent".
    if (!m_countdown) return {};
    QVariantMap value{{"kind", m_countdown->isHuman() ? "human" : "video"}};
    if (m_countdown->agent) value.insert("agent", agentValue(*m_countdown->agent));
    return value;
}

QStringList BasicNarrativeController::protectedMediaApplicationsValue() const {
    // By the names a person knows, not the identifiers the program compares.
    QStringList names;
    for (const auto& name : protectedMediaApplicationNames()) names.append(language::localize(QString::fromStdString(name)));
    // Sorted after translation, so the order follows the names as displayed rather than their
    // untranslated form.
    names.sort();
    return names;
}

QVariantList BasicNarrativeController::pendingValue() const {
    QVariantList list;
    for (const auto& agent : m_pending) list.append(agentValue(agent));
    return list;
}

QVariantMap BasicNarrativeController::presentationValue() const {
    return {{"hasAvailableMedia", m_presentation.hasAvailableMedia}, {"activity", activityRaw(m_presentation.activity)}};
}

QString BasicNarrativeController::mediaCommandStatusText() const {
    // No status gives a null string, which also tests as empty.
    return m_mediaCommandStatus ? QString::fromStdString(*m_mediaCommandStatus) : QString();
}

QVariantMap BasicNarrativeController::manualMediaFeedbackValue() const {
    if (!m_manualMediaFeedback) return {};
    const auto action = toRaw(m_manualMediaFeedback->action);
    return {{"action", QString::fromUtf8(action.data(), static_cast<qsizetype>(action.size()))},
            {"phase", m_manualMediaFeedback->phase == ManualMediaFeedback::Phase::sending ? "sending" : "submitted"},
            {"requestID", QString::fromStdString(m_manualMediaFeedback->requestID)}};
}

QVariantMap BasicNarrativeController::mediaFailureValue() const {
    if (!m_mediaFailure) return {};
    const auto action = toRaw(m_mediaFailure->action);
    QVariantMap value{{"id", QString::fromStdString(m_mediaFailure->id)},
                      {"action", QString::fromUtf8(action.data(), static_cast<qsizetype>(action.size()))},
                      {"reason", reasonRaw(m_mediaFailure->reason)}};
    // Left out when the failure has no known owner, rather than sent as an empty string.
    if (m_mediaFailure->owner) value.insert("owner", QString::fromStdString(*m_mediaFailure->owner));
    return value;
}

QString BasicNarrativeController::handoffFailureText() const {
    return m_handoffFailure ? QString::fromStdString(*m_handoffFailure) : QString();
}

}  // namespace quorvin::handoff
