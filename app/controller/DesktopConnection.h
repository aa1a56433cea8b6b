#pragma once
// The controller's side of the Codex desktop connection: what it finds at start, the install, the
// update, the plugin page, the switch written to the validation control file, the removal with its
// pending flag, the tracking of the client restart a changed plugin needs, the 60-second health
// check, and the 2-second journal of the plugin's events (sessions, cues, handoff agents and the
// proof that the connection works). Main thread; file scans, process lookups and the working out
// of each journal pass run in the background runner. Management: DesktopConnection.cpp; the
// journal intake: DesktopJournalIntake.cpp.
#include "app/activity/DesktopCueMemory.h"
#include "app/activity/DesktopExperimentEvent.h"
#include "app/activity/DesktopExperimentResult.h"
#include "app/connections/common/DelayedWorkScheduler.h"
#include "app/connections/presentation/AgentConnectionPresentation.h"
#include "app/connections/codex-desktop/DesktopPluginInstaller.h"
#include "app/controller/BackgroundWork.h"
#include "app/controller/ConnectionCallbacks.h"
#include "app/controller/ConnectionPresentationTable.h"
#include "app/handoff/GlobalHandoffPolicy.h"
#include "app/platform/PreferenceStore.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvin::controller {

class DesktopConnection : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool desktopConnectionPrepared READ desktopConnectionPrepared NOTIFY desktopConnectionPreparedChanged)
    Q_PROPERTY(QString desktopSetupIssue READ desktopSetupIssueText NOTIFY desktopSetupIssueChanged)
    Q_PROPERTY(QString desktopOpenIssue READ desktopOpenIssueText NOTIFY desktopOpenIssueChanged)
    Q_PROPERTY(bool desktopRemovalInProgress READ desktopRemovalInProgress NOTIFY desktopRemovalInProgressChanged)
    Q_PROPERTY(bool desktopExperimentEnabled READ desktopExperimentEnabled NOTIFY desktopExperimentEnabledChanged)
    Q_PROPERTY(QString desktopExperimentStatus READ desktopExperimentStatusText NOTIFY desktopExperimentStatusChanged)
    Q_PROPERTY(QString desktopDependencyStatus READ desktopDependencyStatusText NOTIFY desktopDependencyStatusChanged)
    Q_PROPERTY(QString desktopRuntimeIssue READ desktopRuntimeIssueText NOTIFY desktopRuntimeIssueChanged)
public:
    using Reload = connections::AgentConnectionPresentation::DesktopPluginReload;
    using ClientRemoval =
        std::function<QCoro::Task<void>(const connections::DesktopPluginInstaller&, std::optional<std::string> client)>;
    using PageOpener = std::function<QCoro::Task<bool>(std::string page, std::string client)>;

    static constexpr double kMaintenanceIntervalSeconds = 60;
    static constexpr double kJournalIntervalSeconds = 2;
    static constexpr double kPermissionCueFreshnessMs = 5000;

    static constexpr const char* kRemovalPendingKey = "desktopRemovalPending";
    static constexpr const char* kVerificationSinceKey = "desktopPluginVerificationSince";
    static constexpr const char* kInvalidControlFile = "未找到有效桌面插件配置 · 请重新安装桌面连接插件";
    static constexpr const char* kRemovalPendingText = "移除未完成：接入已停止，请重试移除以确认客户端卸载。";
    static constexpr const char* kOpenPageFailure = "未能打开 Codex 插件页，请检查桌面应用后重试。";
    static constexpr const char* kDependencyReady = "源插件依赖可用 · 更新后须重启桌面应用；以 Codex 模式的新事件确认接通";
    static constexpr const char* kInitialStatus = "桌面聚合实验未开启";
    static constexpr const char* kResultWaiting = "未知 · 等待新的桌面任务";

    struct Dependencies {
        explicit Dependencies(connections::DesktopPluginInstaller installer) : installer(std::move(installer)) {}
        connections::DesktopPluginInstaller installer;
        // Finds the desktop client without recording a host problem (update, page, removal, checks).
        std::function<terminals::AgentHostLocator::Result(terminals::AgentConnectionTool, std::optional<std::string>)>
            locateHost;
        // The launch time (ms since 1970) of the running desktop client at that application path;
        // the controller's own rule (none without it).
        std::function<std::optional<double>(const std::string& application)> hostLaunchDate;
        // Opens the plugin page with the client; false when it could not.
        PageOpener openPluginPage;
        ClientRemoval removeFromClient;
        // The launch time (ms since 1970) of a process when it is a running desktop client.
        std::function<std::optional<double>(std::int32_t pid)> desktopClientLaunch;
        std::function<bool(std::int32_t pid)> hostIsAlive;
        std::function<double()> nowMs;
        // The live instance's preferences; absent in the guide's preview instance, which persists nothing.
        std::optional<platform::PreferenceStore> preferences;
        // Read at start for the unfinished removal, whatever instance this is.
        platform::PreferenceStore standardPreferences = platform::PreferenceStore();
        std::shared_ptr<connections::DelayedWorkScheduler> scheduler;  // default: timers on this thread
        BackgroundRunner background;                                  // default: the thread pool
        std::optional<std::filesystem::path> hookEventLog;             // rotated by the health check
    };

    DesktopConnection(Dependencies dependencies, ConnectionCallbacks callbacks, QObject* parent = nullptr);
    ~DesktopConnection() override;

    // Production defaults for everything but the installer.
    static Dependencies defaultDependencies(connections::DesktopPluginInstaller installer);
    // Opens the plugin page with xdg-open (argv, never a shell), only when a handler for its
    // scheme is registered; false otherwise.
    static QCoro::Task<bool> openWithDesktopHandler(std::string page, std::string client);

    void restoreDesktopConnectionState();
    void startDesktopMaintenance();
    void installDesktopConnection();
    void updateDesktopPlugin();
    void openDesktopPluginPage();
    void removeDesktopConnection();
    void setDesktopExperimentEnabled(bool enabled);
    // Looks up the launch of the client the connection waits for (in the background) and updates the
    // reload state from it; `then` runs once that is done, or at once when nothing is awaited.
    void refreshDesktopPluginReload(std::function<void()> then = {});
    void applyDesktopPreflight(const std::optional<std::string>& desktopApplication);
    // Cancels the journal loop and, with the switch on, starts a new one.
    void startDesktopJournal();
    // Ends the journal loop and the health check for good (the owner is going away).
    void shutDown();

    // What a journal pass reads besides the events: the time of the read, the switch-on and
    // verification times then, and the desktop client lookup (the process table).
    struct PassContext {
        double now = 0;
        double experimentSince = 0;
        double verificationSince = 0;
        std::function<std::optional<double>(std::int32_t pid)> desktopClientLaunch;
    };
    // The cue memories a journal loop carries from pass to pass.
    struct CueMemories {
        activity::DesktopCueMemory question{"QuestionAsked"};
        activity::DesktopCueMemory stop{"Stop"};
    };
    // What a pass derives from the journal's events, short of acting on it. Working it out asks the
    // process table about each host and runs the policies over thousands of events, so the loop does
    // it in the background right after the read and hands the main thread this small result.
    struct JournalPass {
        double verificationSince = 0;  // the one `attributableActivity` was judged against
        activity::DesktopExperimentResult result;
        std::optional<std::string> runtimeIssue;
        std::vector<handoff::GlobalHandoffPolicy::Agent> agents;  // by id; none from an unhealthy read
        bool attributableActivity = false;
        bool newQuestion = false;            // the question memory heard a new one
        bool newStop = false;                // the stop memory heard a new one
        bool freshPermissionRequest = false;
    };
    static JournalPass journalPassOf(const std::vector<activity::DesktopExperimentEvent>& events, bool healthy,
                                     const PassContext& context, CueMemories& memories);
    // The main-thread part of a pass: verification, cues, the published result, issue and agents.
    void applyJournalPass(JournalPass pass);
    // One whole pass over what the journal read, here on this thread.
    void pollDesktopJournal(const std::vector<activity::DesktopExperimentEvent>& events, bool healthy);
    // The event filter; asks the process table about each host once per pass, keeping the answers
    // in `launches`, and adds the hosts it accepts to `liveHosts`.
    using HostLaunches = std::map<std::int32_t, std::optional<double>>;
    static bool isDesktopClientEvent(const activity::DesktopExperimentEvent& event, const PassContext& context,
                                     std::set<std::int32_t>& liveHosts, HostLaunches& launches);
    static handoff::GlobalHandoffPolicy::Agent desktopHandoffAgent(const std::string& key,
                                                                   const activity::DesktopExperimentEvent& event,
                                                                   const std::map<std::string, std::string>& questions);

    // Whether a process id may still be alive: ids of 0 or less, and any answer of kill(pid, 0)
    // but "no such process".
    static bool desktopHostIsAlive(std::int32_t pid);

    // What the connection row reads.
    DesktopConnectionFacts facts() const;

    bool desktopConnectionPrepared() const { return m_prepared; }
    const std::optional<std::string>& desktopSetupIssue() const { return m_setupIssue; }
    const std::optional<std::string>& desktopOpenIssue() const { return m_openIssue; }
    bool desktopRemovalInProgress() const { return m_removalInProgress; }
    bool desktopExperimentEnabled() const { return m_experimentEnabled; }
    const std::string& desktopExperimentStatus() const { return m_experimentStatus; }
    const std::string& desktopDependencyStatus() const { return m_dependencyStatus; }
    const std::optional<std::string>& desktopDependencyIssue() const { return m_dependencyIssue; }
    bool desktopSourceUpdateAvailable() const { return m_sourceUpdateAvailable; }
    Reload desktopPluginReload() const { return m_pluginReload; }
    const std::optional<std::string>& desktopRuntimeIssue() const { return m_runtimeIssue; }
    const activity::DesktopExperimentResult& desktopExperimentResult() const { return m_result; }
    const std::vector<handoff::GlobalHandoffPolicy::Agent>& narrativeDesktopAgents() const { return m_agents; }
    double desktopExperimentSince() const { return m_experimentSince; }
    double desktopVerificationSince() const { return m_verificationSince; }
    const std::optional<std::string>& desktopAwaitingRelaunchAt() const { return m_awaitingRelaunchAt; }
    bool journalRunning() const { return m_journal != nullptr; }

    QString desktopSetupIssueText() const { return QString::fromStdString(m_setupIssue.value_or("")); }
    QString desktopOpenIssueText() const { return QString::fromStdString(m_openIssue.value_or("")); }
    QString desktopExperimentStatusText() const { return QString::fromStdString(m_experimentStatus); }
    QString desktopDependencyStatusText() const { return QString::fromStdString(m_dependencyStatus); }
    QString desktopRuntimeIssueText() const { return QString::fromStdString(m_runtimeIssue.value_or("")); }

signals:
    void desktopConnectionPreparedChanged();
    void desktopSetupIssueChanged();
    void desktopOpenIssueChanged();
    void desktopRemovalInProgressChanged();
    void desktopExperimentEnabledChanged();
    void desktopExperimentStatusChanged();
    void desktopDependencyStatusChanged();
    void desktopDependencyIssueChanged();
    void desktopSourceUpdateAvailableChanged();
    void desktopPluginReloadChanged();
    void desktopRuntimeIssueChanged();
    // The sessions, the result or the agents of the journal changed.
    void desktopActivityChanged();

private:
    struct JournalLoop;
    struct MaintenanceLoop;

    void setPrepared(bool value);
    void setSetupIssue(std::optional<std::string> value);
    void setOpenIssue(std::optional<std::string> value);
    void setRemovalInProgress(bool value);
    void setExperimentEnabled(bool value);
    void setExperimentStatus(std::string value);
    void setDependencyStatus(std::string value);
    void setDependencyIssue(std::optional<std::string> value);
    void setSourceUpdateAvailable(bool value);
    void setPluginReload(Reload value);
    void setRuntimeIssue(std::optional<std::string> value);

    std::optional<std::string> locateClient() const;
    std::optional<std::string> m_lastSwitchWriteFailure;
    void openPluginPageFor(const std::string& client);
    QCoro::Task<> runRemoval(std::optional<std::string> switchFailure);
    QCoro::Task<> runOpenPage(std::string page, std::string client);
    void stopJournal();
    void scheduleJournalPass(double delaySeconds);
    void runJournalRead();
    PassContext passContext(double now) const;
    void applyClientLaunch(const std::string& client, std::uint64_t lookup, std::optional<double> launch);
    void scheduleMaintenance(double delaySeconds);
    void runMaintenanceCycle();
    void writePreference(const char* key, const nlohmann::json& value);
    void removePreference(const char* key);
    std::string controlFile() const;

    Dependencies m_deps;
    ConnectionCallbacks m_callbacks;

    bool m_prepared = false;
    std::optional<std::string> m_setupIssue;
    std::optional<std::string> m_openIssue;
    bool m_removalInProgress = false;
    bool m_experimentEnabled = false;
    std::string m_experimentStatus = kInitialStatus;
    std::string m_dependencyStatus;
    std::optional<std::string> m_dependencyIssue;
    bool m_sourceUpdateAvailable = false;
    Reload m_pluginReload = Reload::none;
    std::optional<std::string> m_runtimeIssue;

    std::uint64_t m_healthGeneration = 0;
    double m_experimentSince = 0;
    double m_verificationSince = 0;
    std::optional<std::string> m_awaitingRelaunchAt;
    std::uint64_t m_relaunchLookups = 0;
    activity::DesktopExperimentResult m_result;
    std::vector<handoff::GlobalHandoffPolicy::Agent> m_agents;

    std::shared_ptr<JournalLoop> m_journal;
    std::shared_ptr<MaintenanceLoop> m_maintenance;
};

}  // namespace quorvin::controller
