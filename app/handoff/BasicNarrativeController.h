#pragma once
// The handoff coordinator: one long-lived object on the main thread that runs the automatic
// handoff (countdowns, pausing and resuming the media application, taking the user to the waiting
// agent), the user's own play and pause from the menu, and the reminder banner. It owns the
// AutomaticHandoff machine and publishes what the menu, settings and guide show.
//
// Effects run one at a time under `busy`; a manual command (`manualCommandInFlight`) excludes
// them; every wait is followed by a check of the switch and of the generation, so work started
// before a switch, a sleep or a manual command never acts afterwards.
#include "app/handoff/AutomaticHandoff.h"
#include "app/handoff/HandoffBannerPresentation.h"
#include "app/handoff/ManualMediaFeedback.h"
#include "app/handoff/MediaCommandFailure.h"
#include "app/handoff/MediaMode.h"
#include "app/handoff/MediaSourceObservation.h"
#include "app/handoff/NarrativePresentationSnapshot.h"
#include "app/handoff/ReminderPanel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorvin::handoff {

class SessionWatcher;

class BasicNarrativeController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(QString mode READ modeRaw NOTIFY modeChanged)
    Q_PROPERTY(QVariantMap countdown READ countdownValue NOTIFY countdownChanged)
    Q_PROPERTY(int seconds READ seconds NOTIFY secondsChanged)
    Q_PROPERTY(QVariantList pending READ pendingValue NOTIFY pendingChanged)
    Q_PROPERTY(QString status READ statusText NOTIFY statusChanged)
    Q_PROPERTY(bool handling READ handling NOTIFY handlingChanged)
    Q_PROPERTY(QVariantMap presentation READ presentationValue NOTIFY presentationChanged)
    Q_PROPERTY(bool manualCommandInFlight READ manualCommandInFlight NOTIFY manualCommandInFlightChanged)
    Q_PROPERTY(QString mediaCommandStatus READ mediaCommandStatusText NOTIFY mediaCommandStatusChanged)
    Q_PROPERTY(QVariantMap manualMediaFeedback READ manualMediaFeedbackValue NOTIFY manualMediaFeedbackChanged)
    Q_PROPERTY(QVariantMap mediaFailure READ mediaFailureValue NOTIFY mediaFailureChanged)
    Q_PROPERTY(QString handoffFailure READ handoffFailureText NOTIFY handoffFailureChanged)
    // Why the last change of the switch or of the mode was not saved (a source text), or empty;
    // the switch and the mode then still show the stored ones.
    Q_PROPERTY(QString enabledSaveFailure READ enabledSaveFailureText NOTIFY enabledSaveFailureChanged)
    Q_PROPERTY(QString modeSaveFailure READ modeSaveFailureText NOTIFY modeSaveFailureChanged)
    Q_PROPERTY(bool experiencePreviewActive READ experiencePreviewActive NOTIFY experiencePreviewActiveChanged)
    Q_PROPERTY(bool hovering READ hovering WRITE setHovering NOTIFY hoveringChanged)
    // The desktop's Reduce Motion, read once for every view (menu, guide, banner).
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(quorvin::handoff::HandoffBannerPresentation* reminder READ reminder CONSTANT)
    // The fixed set of applications whose media is never controlled or processed, for the
    // diagnostics page.
    Q_PROPERTY(QStringList protectedMediaApplications READ protectedMediaApplicationsValue CONSTANT)

public:
    using Agent = GlobalHandoffPolicy::Agent;
    using Countdown = AutomaticHandoff::Countdown;
    using Effect = AutomaticHandoff::Effect;

    static constexpr double kTickSeconds = 0.25;
    static constexpr double kBusyPollSeconds = 0.025;
    static constexpr double kShortestTickWaitSeconds = 0.001;

    // The default sleep: at least `seconds` on the monotonic clock (0 = until the event loop turns).
    static QCoro::Task<> monotonicSleep(double seconds);

    // The texts this object writes to `status` and `mediaCommandStatus`, and its handoff failure note.
    static constexpr const char* kStatusOff = "未开启";
    static constexpr const char* kStatusSwitchedOn = "自动交接 · 前往工作 5 秒，返回视频 5 秒；可随时取消";
    static constexpr const char* kStatusSwitchedOff = "已关闭，不改变当前播放";
    static constexpr const char* kStatusStale = "工作状态已变化，取消过期交接";
    static constexpr const char* kStatusNoMedia = "等待可用媒体来源，本次不发送指令";
    static constexpr const char* kStatusTargetChanged = "媒体目标已变化，取消本次返回";
    static constexpr const char* kStatusActivationRefused = "媒体应用未接受激活，本次不自动续播";
    static constexpr const char* kStatusCommandNotSent = "媒体指令未发送，请手动操作";
    static constexpr const char* kStatusResumeSent = "已发送续播";
    static constexpr const char* kStatusPauseSent = "已发送暂停 · 人类接管";
    static constexpr const char* kStatusNavigated = "已请求前往工作 · 人类接管";
    static constexpr const char* kStatusNavigationRefused = "无法定位工作窗口，请手动前往";
    static constexpr const char* kStatusLater = "本次自动跳转已取消";
    static constexpr const char* kStatusManual = "已按你的选择操作；下次工作交接再自动跟随";
    static constexpr const char* kHandoffFailureNote = "未能打开工作窗口，请手动前往 AI 应用。";
    static constexpr const char* kManualSourceChanged = "媒体来源已变化或不可用，请确认后重试。";
    static constexpr const char* kManualNotSent = "指令未发送，请在媒体应用中操作。";
    static constexpr const char* kManualPlaySent = "已发送播放指令";
    static constexpr const char* kManualPauseSent = "已发送暂停指令";

    // What the coordinator is built with; production() gives the Linux implementations.
    struct Dependencies {
        using MakeReminderPanel = std::function<std::unique_ptr<ReminderPanel>(BasicNarrativeController&)>;

        std::string helper;  // the NowPlayingScout program
        std::function<bool()> screenLocked = [] { return false; };
        std::function<double()> clock;  // monotonic seconds
        // Brings the media application forward before a video resumes; true when the desktop took it.
        std::function<QCoro::Task<bool>(std::string application)> activateMediaApplication;
        std::function<QCoro::Task<bool>(Agent)> navigateToAgent;
        // Whether navigateToAgent has a way to the agent at all; the banner promises none otherwise.
        std::function<bool(const Agent&)> canNavigate = [](const Agent&) { return true; };
        std::function<QCoro::Task<std::optional<MediaSourceObservation>>(std::string helper)> readMedia;
        // Called as the coordinator stands still (the system sleeps, the screen locks, the session
        // is left): ends what readMedia keeps running between reads, as the central controller ends
        // its own media reader on a sleep or lock; the next read starts it again.
        std::function<void()> stopMediaReader;
        // Relays "play" or "pause" to the now-playing client `owner`; true once the helper accepted it.
        std::function<QCoro::Task<bool>(std::string command, std::string owner, std::string helper)> send;
        std::function<QCoro::Task<>(double seconds)> sleep;  // on the monotonic clock
        std::function<bool()> reduceMotion = [] { return false; };
        // The banner window, made on first use. Its presence is the one switch for reminders: with
        // it the coordinator shows the banner, logs it, and follows sleep and the session; without
        // it the banner's state still changes, nothing is shown and countdowns run as usual.
        MakeReminderPanel makeReminderPanel;
        // Sleep, wake, session activity and the lock as the desktop reports them; none in tests.
        std::shared_ptr<SessionWatcher> sessionWatcher;

        bool presentsReminders() const { return static_cast<bool>(makeReminderPanel); }

        // Linux: the session's lock state, a steady clock, /proc and the desktop for activation,
        // terminal navigation, the owner read from a long-lived helper, the helper's command runs,
        // logind and the screensaver; the reminders in the window `makeReminderPanel` makes.
        static Dependencies production(std::string helper, MakeReminderPanel makeReminderPanel);
        // The production reader alone: readMedia reads the owner from a long-lived helper process
        // of its own (`helper`), one request line per read, and stopMediaReader ends that process.
        void useScoutReader();
    };

    explicit BasicNarrativeController(Dependencies dependencies, QObject* parent = nullptr);
    ~BasicNarrativeController() override;

    // ---- Closures the application installs once after launch ----------------------------------
    // What a hook that saves a choice answers: nothing when the choice is kept, else the sentence
    // saying why it was not; the choice then does not take effect.
    using SaveFailure = std::optional<std::string>;
    void setMusicGate(std::function<void(bool)> gate) { m_musicGate = std::move(gate); }
    // Told the new switch (when a switch asks for notification) and every new mode before either
    // takes effect, so that a choice the store refuses is never shown as made.
    void setActivationChanged(std::function<SaveFailure(bool)> hook) { m_activationChanged = std::move(hook); }
    void setModeChanged(std::function<SaveFailure(MediaMode)> hook) { m_modeChanged = std::move(hook); }
    void setOnHumanHandoff(std::function<void(std::optional<std::string>)> hook) { m_onHumanHandoff = std::move(hook); }
    void setForeground(std::function<std::optional<std::string>()> reader) { m_foreground = std::move(reader); }
    void setMediaTarget(std::function<std::optional<std::string>()> reader) { m_mediaTarget = std::move(reader); }
    void setAgents(std::function<std::vector<Agent>()> reader) { m_agents = std::move(reader); }
    void setExclusions(std::function<std::unordered_set<std::string>()> reader) { m_exclusions = std::move(reader); }

    // ---- Switches ------------------------------------------------------------------------------
    Q_INVOKABLE void setEnabled(bool enabled, bool notify = false);
    void setMode(MediaMode mode);
    Q_INVOKABLE void setMode(const QString& raw);  // "音乐", "播客" or "视频"; anything else is ignored
    Q_INVOKABLE void setExperiencePreviewActive(bool active);
    QCoro::Task<bool> pauseMediaForExperiencePreview();
    Q_INVOKABLE void pauseMediaForExperiencePreviewLater();  // the same, started from a view
    void suspend();
    void resume();

    // ---- Monitor, presentation -----------------------------------------------------------------
    // The agents may have changed (a hook arrived): the running monitor looks at once instead of at
    // its next tick, up to a quarter second later. Several calls before that look make one.
    void agentsChanged();
    // How long the monitor waits for its next tick: a tick's length, or less when the running
    // countdown ends sooner, so its effect is not held back to the tick after.
    double secondsToNextTick() const;
    void syncPresentation();
    void refreshPresentation();
    std::optional<std::string> currentMediaTarget() const;
    void recordMediaFailure(MediaCommandAction action, MediaCommandFailure::Reason reason,
                            std::optional<std::string> owner);
    std::vector<Agent> agentSnapshot(std::optional<std::vector<Agent>> agents = std::nullopt) const;
    void showReminderPanel();

    // ---- Effects and commands ------------------------------------------------------------------
    QCoro::Task<> tick();
    bool isStillValid(const Effect& effect) const;
    Q_INVOKABLE void remindLater();
    Q_INVOKABLE void confirmHandoff();
    void handOff(const std::string& id);
    Q_INVOKABLE void handOff(const QString& id) { handOff(id.toStdString()); }
    QCoro::Task<> sendManualMediaCommand(std::string command, std::string owner);
    Q_INVOKABLE void sendManualMediaCommand(const QString& command, const QString& owner);
    void finishManualCommand(const std::string& requestID);

    // ---- Published values (typed) --------------------------------------------------------------
    bool enabled() const { return m_enabled; }
    MediaMode mode() const { return m_mode; }
    const std::optional<Countdown>& countdown() const { return m_countdown; }
    int seconds() const { return m_seconds; }
    const std::vector<Agent>& pending() const { return m_pending; }
    const std::string& status() const { return m_status; }
    bool handling() const { return m_handling; }
    const NarrativePresentationSnapshot& presentation() const { return m_presentation; }
    bool manualCommandInFlight() const { return m_manualCommandInFlight; }
    const std::optional<std::string>& mediaCommandStatus() const { return m_mediaCommandStatus; }
    const std::optional<ManualMediaFeedback>& manualMediaFeedback() const { return m_manualMediaFeedback; }
    const std::optional<MediaCommandFailure>& mediaFailure() const { return m_mediaFailure; }
    const std::optional<std::string>& handoffFailure() const { return m_handoffFailure; }
    const SaveFailure& enabledSaveFailure() const { return m_enabledSaveFailure; }
    const SaveFailure& modeSaveFailure() const { return m_modeSaveFailure; }
    bool experiencePreviewActive() const { return m_experiencePreviewActive; }
    bool hovering() const { return m_hovering; }
    void setHovering(bool hovering);
    HandoffBannerPresentation* reminder() const { return m_reminder; }
    bool reduceMotion() const { return m_deps.reduceMotion(); }

    // Internal state a caller may inspect.
    bool suspended() const { return m_suspended; }
    bool busy() const { return m_busy; }
    std::uint64_t generation() const { return m_generation; }
    const AutomaticHandoff& automatic() const { return m_automatic; }
    const std::optional<std::string>& videoCountdownOwner() const { return m_videoCountdownOwner; }
    const std::optional<std::vector<Agent>>& manualAgentSnapshot() const { return m_manualAgentSnapshot; }
    const std::optional<std::string>& handoffFailureTargetID() const { return m_handoffFailureTargetID; }
    ReminderPanel* panel() const { return m_panel.get(); }

    // ---- Published values (QML) ----------------------------------------------------------------
    QString modeRaw() const;
    QVariantMap countdownValue() const;
    QVariantList pendingValue() const;
    QString statusText() const { return QString::fromStdString(m_status); }
    QVariantMap presentationValue() const;
    QString mediaCommandStatusText() const;
    QVariantMap manualMediaFeedbackValue() const;
    QVariantMap mediaFailureValue() const;
    QString handoffFailureText() const;
    QString enabledSaveFailureText() const { return QString::fromStdString(m_enabledSaveFailure.value_or("")); }
    QString modeSaveFailureText() const { return QString::fromStdString(m_modeSaveFailure.value_or("")); }
    QStringList protectedMediaApplicationsValue() const;

signals:
    void enabledChanged();
    void modeChanged();
    void countdownChanged();
    void secondsChanged();
    void pendingChanged();
    void statusChanged();
    void handlingChanged();
    void presentationChanged();
    void manualCommandInFlightChanged();
    void mediaCommandStatusChanged();
    void manualMediaFeedbackChanged();
    void mediaFailureChanged();
    void handoffFailureChanged();
    void enabledSaveFailureChanged();
    void modeSaveFailureChanged();
    void experiencePreviewActiveChanged();
    void hoveringChanged();
    void reduceMotionChanged();

private:
    struct MonitorToken {
        bool cancelled = false;
    };

    // An agent a handoff (the countdown's end, the user at its window, the banner's confirm, the
    // menu) took out of the queue, with the machine as it was before, until the handoff has paused
    // the media and taken the user to it.
    struct TakenAgent {
        Agent agent;
        AutomaticHandoff before;
    };

    // Work started under the old generation stops at its next look; handoffs still waiting are
    // dropped with it.
    void newGeneration() {
        ++m_generation;
        m_takenAgents.clear();
    }
    // Keeps the agent this effect takes (none for the return to the media) until its handoff ends.
    std::shared_ptr<TakenAgent> recordTaken(const Effect& effect, AutomaticHandoff before);
    // The handoff that took `taken` ends: stopped by a lock or a sleep before it reached the user,
    // it gives the agent back; otherwise only the record goes. A record a sleep or a new generation
    // already dealt with is gone, so a late end changes nothing.
    void endTaken(const std::shared_ptr<TakenAgent>& taken, bool stoppedByLock);
    void cancelMonitor();
    // Starts the monitor, which first carries out `initialEffect` (with the agent it took, if any).
    void startMonitor(std::optional<Effect> initialEffect, std::shared_ptr<TakenAgent> taken = nullptr);
    QCoro::Task<> runMonitor(std::shared_ptr<MonitorToken> token, std::optional<Effect> initialEffect,
                             std::shared_ptr<TakenAgent> taken, std::uint64_t generation,
                             std::optional<std::string> owner);
    QCoro::Task<> lookSoon();
    // Carries out one effect; `taken` is the agent it took, given back if a lock stops it first.
    QCoro::Task<> perform(Effect effect, std::optional<std::string> expectedOwner, bool confirming,
                          std::shared_ptr<TakenAgent> taken = nullptr);
    QCoro::Task<> performHumanTail(Effect effect, std::uint64_t generation, bool notify,
                                   std::shared_ptr<TakenAgent> taken);
    QCoro::Task<> performLater(Effect effect, std::optional<std::string> owner, bool confirming,
                               std::uint64_t generation, std::shared_ptr<TakenAgent> taken);
    AutomaticHandoff primedMachine(const std::vector<Agent>& agents) const;
    bool lockedNow() const;
    void dismissReminder();
    void presentReminder();
    void logLine(const QString& line) const;

    void publishStatus(std::string status);
    void publishMediaCommandStatus(std::optional<std::string> status);
    void publishMediaFailure(std::optional<MediaCommandFailure> failure);
    void publishManualMediaFeedback(std::optional<ManualMediaFeedback> feedback);
    void publishHandoffFailure(std::optional<std::string> failure);
    // Publishes what a save hook answered; true when the choice was kept.
    bool publishSaveFailure(SaveFailure& field, SaveFailure failure, void (BasicNarrativeController::*changed)());
    void publishManualCommandInFlight(bool inFlight);

    Dependencies m_deps;

    bool m_enabled = false;
    MediaMode m_mode = MediaMode::music;
    std::function<void(bool)> m_musicGate = [](bool) {};
    std::function<SaveFailure(bool)> m_activationChanged = [](bool) { return SaveFailure(); };
    std::function<SaveFailure(MediaMode)> m_modeChanged = [](MediaMode) { return SaveFailure(); };
    SaveFailure m_enabledSaveFailure;
    SaveFailure m_modeSaveFailure;
    std::function<void(std::optional<std::string>)> m_onHumanHandoff = [](std::optional<std::string>) {};
    std::function<std::optional<std::string>()> m_foreground = [] { return std::optional<std::string>(); };
    std::function<std::optional<std::string>()> m_mediaTarget = [] { return std::optional<std::string>(); };
    std::function<std::vector<Agent>()> m_agents = [] { return std::vector<Agent>(); };
    std::function<std::unordered_set<std::string>()> m_exclusions = [] { return std::unordered_set<std::string>(); };

    std::optional<std::string> m_videoCountdownOwner;
    std::optional<Countdown> m_countdown;
    int m_seconds = 0;
    bool m_hovering = false;
    AutomaticHandoff m_automatic;
    bool m_suspended = false;
    bool m_experiencePreviewActive = false;
    bool m_reducedMotion = false;  // as last announced with reduceMotionChanged
    std::vector<Agent> m_pending;
    std::string m_status = kStatusOff;
    bool m_handling = false;
    NarrativePresentationSnapshot m_presentation;
    std::shared_ptr<MonitorToken> m_monitor;
    bool m_lookPending = false;  // agentsChanged() has a look queued
    std::uint64_t m_generation = 0;
    bool m_busy = false;
    std::vector<std::shared_ptr<TakenAgent>> m_takenAgents;
    std::optional<std::vector<Agent>> m_manualAgentSnapshot;
    bool m_manualCommandInFlight = false;
    std::optional<std::string> m_mediaCommandStatus;
    std::optional<ManualMediaFeedback> m_manualMediaFeedback;
    std::optional<MediaCommandFailure> m_mediaFailure;
    std::optional<std::string> m_handoffFailure;
    std::optional<std::string> m_handoffFailureTargetID;
    std::optional<std::string> m_failureTargetAtCreation;
    std::unique_ptr<ReminderPanel> m_panel;
    HandoffBannerPresentation* m_reminder = nullptr;
};

}  // namespace quorvin::handoff
