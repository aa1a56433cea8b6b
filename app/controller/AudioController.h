#pragma once
// The central controller: the one observable model in which agent events from every road, the
// foreground terminal and the media source meet. It keeps the agent sessions' states, chooses the
// sound treatment, drives cues and the external sound session, follows the system's media owner,
// installs and removes the agent connections, and publishes what the menu, the settings, the guide
// and the application delegate observe.
//
// One object to the views, several source files by topic (the section comments below name the
// file that defines each group). Lives on the main thread; every callback from a receiver, bridge
// or monitor thread is re-posted to the main thread before it touches the controller.
//
// Two instances exist: the live one the application delegate builds at launch (it restores and
// persists preferences and starts every connection, receiver and monitor), and a private one the
// guide's audio player builds, which only renders cues and sound transitions and touches nothing.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QUuid>
#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/activity/AIWorkSleepEvidence.h"
#include "app/activity/ClaudeEventOrderGate.h"
#include "app/activity/ClaudeSessionLedger.h"
#include "app/activity/CodexEventEnvelope.h"
#include "app/activity/CodexSessionRegistry.h"
#include "app/activity/CodexSessionState.h"
#include "app/activity/CursorTurnState.h"
#include "app/activity/DesktopExperimentResult.h"
#include "app/activity/WorkflowState.h"
#include "app/connections/claude-code/ClaudeCodeHookInstaller.h"
#include "app/connections/claude-code/ClaudeDecisionFilter.h"
#include "app/connections/claude-code/ClaudeToolDecision.h"
#include "app/connections/codex/CodexConnectionState.h"
#include "app/connections/presentation/AgentConnectionPresentation.h"
#include "app/connections/codex-desktop/DesktopPluginInstaller.h"
#include "app/controller/BackgroundWork.h"
#include "app/controller/CodexLink.h"
#include "app/controller/ConnectionPresentationTable.h"
#include "app/controller/CursorConnection.h"
#include "app/controller/DesktopConnection.h"
#include "app/controller/Earcon.h"
#include "app/controller/ExternalAudioConnectionStatus.h"
#include "app/controller/ExternalAudioMeasurementTrace.h"
#include "app/controller/SoundPresentation.h"
#include "app/handoff/AutoSourcePolicy.h"
#include "app/handoff/AutomaticAudioRecovery.h"
#include "app/handoff/GlobalHandoffPolicy.h"
#include "app/handoff/MediaSourceObservation.h"
#include "app/sound/AudioBindingDiagnosticRequest.h"
#include "app/sound/AudioSnapshot.h"
#include "app/sound/LabAudioSession.h"
#include "app/sound/NativeAudioPresentation.h"
#include "app/sound/Source.h"
#include "app/terminals/AgentConnectionTool.h"
#include "app/terminals/AgentHostLocator.h"
#include "app/terminals/ForegroundProbeResult.h"

namespace quorvin::activity {
class CodexEventBridge;
}
namespace quorvin::connections {
class ClaudeTelemetryBridge;
class ClaudeCodeHookInstaller;
class CodexShellConnector;
class EditorEventRelayInstaller;
class ManagedCodexBridge;
class CodexAppServerObserver;
class CodexProcessDiscoveryMonitor;
class ManagedCodexThreadBindingStore;
}  // namespace quorvin::connections
namespace quorvin::handoff {
class PersistentNowPlayingScout;
}
namespace quorvin::platform {
class PreferenceStore;
}
namespace quorvin::terminals {
class GhosttyForegroundMonitor;
}

namespace quorvin::controller {

// The keep-awake evidence: the controller computes it, the shell's keep-awake acts on it.
using activity::AIWorkSleepEvidence;

class ScreenLockReader;
class SerialWorker;

class AudioController : public QObject {
    Q_OBJECT

    // ---- Published values (one NOTIFY each, emitted only on a real change) ----------------------
    Q_PROPERTY(bool assistanceEnabled READ assistanceEnabled NOTIFY assistanceEnabledChanged)
    Q_PROPERTY(QVariantMap aiWorkSleepEvidence READ aiWorkSleepEvidenceForQml NOTIFY aiWorkSleepEvidenceChanged)
    Q_PROPERTY(bool musicModeEnabled READ musicModeEnabled NOTIFY musicModeEnabledChanged)
    Q_PROPERTY(QVariantMap externalSource READ externalSourceForQml NOTIFY externalSourceChanged)
    Q_PROPERTY(QVariantMap externalConnectionStatus READ externalConnectionStatusForQml NOTIFY externalConnectionStatusChanged)
    Q_PROPERTY(QStringList externalDiagnostics READ externalDiagnostics NOTIFY externalDiagnosticsChanged)
    Q_PROPERTY(bool audioBindingCheckInProgress READ audioBindingCheckInProgress NOTIFY audioBindingCheckInProgressChanged)
    Q_PROPERTY(QString audioBindingCheckResult READ audioBindingCheckResult NOTIFY audioBindingCheckResultChanged)
    Q_PROPERTY(bool automaticSourceEnabled READ automaticSourceEnabled NOTIFY automaticSourceEnabledChanged)
    Q_PROPERTY(QString automaticSourceStatus READ automaticSourceStatus NOTIFY automaticSourceStatusChanged)
    Q_PROPERTY(QStringList excludedMediaApps READ excludedMediaAppsForQml NOTIFY excludedMediaAppsChanged)
    Q_PROPERTY(QString currentMediaOwner READ currentMediaOwner NOTIFY currentMediaOwnerChanged)
    Q_PROPERTY(QString cueEngineError READ cueEngineError NOTIFY cueEngineErrorChanged)
    Q_PROPERTY(QString selectedSnapshot READ selectedSnapshotForQml NOTIFY selectedSnapshotChanged)
    Q_PROPERTY(QVariantMap renderedParameters READ renderedParametersForQml NOTIFY renderedParametersChanged)
    Q_PROPERTY(QString workflowState READ workflowStateForQml NOTIFY workflowStateChanged)
    Q_PROPERTY(bool bridgeIsListening READ bridgeIsListening NOTIFY bridgeIsListeningChanged)
    Q_PROPERTY(bool managedBridgeIsListening READ managedBridgeIsListening NOTIFY managedBridgeIsListeningChanged)
    Q_PROPERTY(QString managedBridgeIssue READ managedBridgeIssue NOTIFY managedBridgeIssueChanged)
    Q_PROPERTY(QString lastCodexEventDescription READ lastCodexEventDescription NOTIFY lastCodexEventDescriptionChanged)
    Q_PROPERTY(QVariantMap foregroundSession READ foregroundSessionForQml NOTIFY foregroundSessionChanged)
    Q_PROPERTY(bool focusedTerminalIsMapped READ focusedTerminalIsMapped NOTIFY focusedTerminalIsMappedChanged)
    Q_PROPERTY(bool focusedTerminalHasUnboundCodex READ focusedTerminalHasUnboundCodex NOTIFY focusedTerminalHasUnboundCodexChanged)
    Q_PROPERTY(QVariantMap codexConnectionState READ codexConnectionStateForQml NOTIFY codexConnectionStateChanged)
    Q_PROPERTY(QString compatibilityIssue READ compatibilityIssue NOTIFY compatibilityIssueChanged)
    Q_PROPERTY(QVariantMap firstUse READ firstUseForQml NOTIFY firstUseChanged)
    Q_PROPERTY(QStringList verifiedTools READ verifiedToolsForQml NOTIFY verifiedToolsChanged)
    Q_PROPERTY(QString desktopSetupIssue READ desktopSetupIssue NOTIFY desktopSetupIssueChanged)
    Q_PROPERTY(QString desktopOpenIssue READ desktopOpenIssue NOTIFY desktopOpenIssueChanged)
    Q_PROPERTY(bool desktopRemovalInProgress READ desktopRemovalInProgress NOTIFY desktopRemovalInProgressChanged)
    Q_PROPERTY(bool desktopConnectionPrepared READ desktopConnectionPrepared NOTIFY desktopConnectionPreparedChanged)
    Q_PROPERTY(QVariantMap setupHostIssues READ setupHostIssuesForQml NOTIFY setupHostIssuesChanged)
    Q_PROPERTY(int blockedSessionCount READ blockedSessionCount NOTIFY blockedSessionCountChanged)
    Q_PROPERTY(QString focusedTerminalSurfaceID READ focusedTerminalSurfaceID NOTIFY focusedTerminalSurfaceIDChanged)
    Q_PROPERTY(QString foregroundApplicationBundleID READ foregroundApplicationBundleID NOTIFY foregroundApplicationBundleIDChanged)
    Q_PROPERTY(QStringList registeredTerminalSurfaceIDs READ registeredTerminalSurfaceIDsForQml NOTIFY registeredTerminalSurfaceIDsChanged)
    Q_PROPERTY(QString foregroundProbeDiagnostic READ foregroundProbeDiagnostic NOTIFY foregroundProbeDiagnosticChanged)
    Q_PROPERTY(QVariantMap appServerDiagnostics READ appServerDiagnosticsForQml NOTIFY appServerDiagnosticsChanged)
    Q_PROPERTY(bool desktopExperimentEnabled READ desktopExperimentEnabled NOTIFY desktopExperimentEnabledChanged)
    Q_PROPERTY(QString desktopExperimentStatus READ desktopExperimentStatus NOTIFY desktopExperimentStatusChanged)
    Q_PROPERTY(QString desktopDependencyStatus READ desktopDependencyStatus NOTIFY desktopDependencyStatusChanged)
    Q_PROPERTY(QString desktopDependencyIssue READ desktopDependencyIssue NOTIFY desktopDependencyIssueChanged)
    Q_PROPERTY(QString desktopRuntimeIssue READ desktopRuntimeIssue NOTIFY desktopRuntimeIssueChanged)
    Q_PROPERTY(bool desktopSourceUpdateAvailable READ desktopSourceUpdateAvailable NOTIFY desktopSourceUpdateAvailableChanged)
    Q_PROPERTY(QString desktopPluginReload READ desktopPluginReloadForQml NOTIFY desktopPluginReloadChanged)
    Q_PROPERTY(bool cursorIntegrationEnabled READ cursorIntegrationEnabled NOTIFY cursorIntegrationEnabledChanged)
    Q_PROPERTY(QString cursorIntegrationStatus READ cursorIntegrationStatus NOTIFY cursorIntegrationStatusChanged)
    Q_PROPERTY(QString cursorSetupIssue READ cursorSetupIssue NOTIFY cursorSetupIssueChanged)
    Q_PROPERTY(bool claudeCodeIntegrationEnabled READ claudeCodeIntegrationEnabled NOTIFY claudeCodeIntegrationEnabledChanged)
    Q_PROPERTY(QString claudeCodeIntegrationStatus READ claudeCodeIntegrationStatus NOTIFY claudeCodeIntegrationStatusChanged)
    Q_PROPERTY(QString claudeSetupIssue READ claudeSetupIssue NOTIFY claudeSetupIssueChanged)
    Q_PROPERTY(QString claudeHealth READ claudeHealth NOTIFY claudeHealthChanged)
    Q_PROPERTY(QString sessionRecoveryStatus READ sessionRecoveryStatus NOTIFY sessionRecoveryStatusChanged)
    Q_PROPERTY(bool cueAudioPrepared READ cueAudioPrepared NOTIFY cueAudioPreparedChanged)
    // What the views' connection status is decided from, as one value that changes whenever any
    // of its inputs does: {"presentations": raw tool → connectionPresentation(tool), "agents":
    // handoffAgents()}.
    Q_PROPERTY(QVariantMap connectionOverview READ connectionOverview NOTIFY connectionOverviewChanged)
    // Derived values; their signals follow the inputs they are computed from.
    Q_PROPERTY(bool hasVerifiedExternalAudio READ hasVerifiedExternalAudio NOTIFY hasVerifiedExternalAudioChanged)
    Q_PROPERTY(QString foregroundSessionDescription READ foregroundSessionDescriptionForQml NOTIFY foregroundSessionDescriptionChanged)
    Q_PROPERTY(QString snapshotDescription READ snapshotDescriptionForQml NOTIFY snapshotDescriptionChanged)
    Q_PROPERTY(bool persistSourcePreference READ persistSourcePreference CONSTANT)

public:
    // Initial texts of published values.
    static constexpr const char* kIdleDetail = "仅处理选定应用；不录音、不上传。";
    static constexpr const char* kAutomaticSourceIdleStatus = "自动跟随系统媒体；不处理来源不明的声音。";
    static constexpr const char* kReleaseBlockedMessage =
        "声音连接未能完整释放，已暂停重新连接。请退出并重新打开 Quorvin。";
    static constexpr const char* kWaitingMessage = "正在等待声音，暂时保留原声。";

    // Opens `url` with the application at `application`; nullopt when it was opened, else why not.
    using OpenPluginPage =
        std::function<QCoro::Task<std::optional<std::string>>(std::string url, std::string application)>;
    using LocateHost = std::function<terminals::AgentHostLocator::Result(terminals::AgentConnectionTool,
                                                                         const std::optional<std::string>&)>;
    // When the Codex desktop client at this location was launched (seconds since 1970), if running.
    using DesktopHostLaunchDate = std::function<std::optional<double>(const std::string& application)>;
    using MakeExternalSession = std::function<std::shared_ptr<sound::LabAudioSession>()>;
    // Throws sound::LabError when the audio system refuses.
    using ListExternalSources = std::function<std::vector<sound::Source>()>;
    using ReadMediaOwner = std::function<QCoro::Task<std::optional<handoff::MediaSourceObservation>>()>;
    // Builds the binding report away from the main thread and calls `done` on `receiver`'s thread;
    // nothing is delivered once the receiver is gone.
    using ReadAudioBinding = std::function<void(const sound::AudioBindingDiagnosticRequest&, QObject* receiver,
                                                std::function<void(std::string)> done)>;
    using ReadScreenLock = std::function<std::optional<bool>()>;
    // Calls `changed` on the controller's thread each time the lock reader's answer changes.
    using WatchScreenLock = std::function<void(std::function<void()> changed)>;
    using Sleep = std::function<QCoro::Task<>(double seconds)>;
    // An agent's terminal device and the application its session names; the foreground monitor
    // looks for these in the active window.
    using TerminalDevice = std::pair<std::string, std::optional<std::string>>;
    using MakeForegroundMonitor = std::function<std::unique_ptr<terminals::GhosttyForegroundMonitor>(
        std::function<void(const terminals::ForegroundProbeResult&)> onChange,
        std::function<std::vector<TerminalDevice>()> knownTerminals)>;
    // One line for the log category "com.velmoraine.app.<category>".
    using Log = std::function<void(const std::string& category, const std::string& text)>;

    // Every collaborator that reaches the platform, so that the controller's machines run without
    // it. production() gives the defaults the application uses.
    struct Dependencies {
        std::optional<connections::DesktopPluginInstaller> desktopInstaller;
        OpenPluginPage openPluginPage;
        LocateHost locateHost;
        DesktopHostLaunchDate desktopHostLaunchDate;
        MakeExternalSession makeExternalSession;
        ListExternalSources listExternalSources;
        double externalReconnectDelaySeconds = 0.7;
        std::function<double()> externalClock;  // seconds of the monotonic clock
        ReadMediaOwner readMediaOwner;          // empty: the persistent now-playing reader is built
        std::optional<ExternalAudioMeasurementTrace> externalMeasurementTrace;
        ReadAudioBinding readAudioBinding;
        ReadScreenLock readExternalAudioLock;
        // Empty: the lock is read only when the lifecycle runs for another reason.
        WatchScreenLock watchExternalAudioLock;
        // Called on a wake, before the lock is read: the reader's answer from before the sleep is
        // no answer about now. Empty: that answer stands.
        std::function<void()> askExternalAudioLockAfresh;

        // Linux stand-ins of what the platform provides implicitly.
        std::shared_ptr<platform::PreferenceStore> preferences;  // the standard domain
        std::function<double()> wallClock;                       // seconds since 1970
        Sleep sleep;                                             // on the monotonic clock
        std::string ledgerPath;                                  // "claude-sessions.json"
        // Makes the worker thread, named after `label`, that runs the controller's file writes
        // (ledger, spool, preferences) in order; empty: a plain SerialWorker.
        std::function<std::unique_ptr<SerialWorker>(std::string label)> makeFileWorker;
        std::optional<std::string> nowPlayingHelper;             // the NowPlayingScout program
        std::uint16_t eventBridgePort = 46833;
        std::uint16_t telemetryPort = 4318;
        std::function<std::optional<std::string>()> receiverToken;
        MakeForegroundMonitor makeForegroundMonitor;
        Log log;
        // The cue engine and the bundled sounds: empty, an engine that never starts and no sounds.
        std::function<std::unique_ptr<platform::audio::CueEngine>()> makeCueEngine;
        SoundPresentation::SoundLoader loadSound;
        std::shared_ptr<SoundClock> soundClock;  // empty: timers of the controller's thread
        // Told of every cue the intake asks for (`eventCue` for the ducking cues); for diagnostics.
        std::function<void(Earcon earcon, bool eventCue)> cueRequested;

        // The agent connections' own collaborators. An empty factory leaves that connection out:
        // its row stays unconfigured and its operations do nothing. The controller supplies the
        // preferences (none in the preview instance), the receiver token and the bridge port.
        std::function<CodexLink::Dependencies()> codexLink;
        std::function<CursorConnection::Dependencies()> cursorConnection;
        // Last say over the desktop connection's collaborators (built from desktopInstaller,
        // locateHost, openPluginPage and desktopHostLaunchDate above).
        std::function<void(DesktopConnection::Dependencies&)> adjustDesktopConnection;
        std::uint16_t managedBridgePort = 46834;
        // Where the Claude Code hook installer takes its scripts and helpers; empty: the main bundle.
        std::optional<connections::ClaudeCodeHookInstaller::Bundle> claudeHookBundle;
        // The secret Claude Code's telemetry export presents (never the receiver token).
        std::function<std::optional<std::string>()> telemetryToken;
        // Timers and background file reads of the Cursor and desktop loops; empty: timers on the
        // controller's thread and the thread pool.
        std::shared_ptr<connections::DelayedWorkScheduler> connectionScheduler;
        BackgroundRunner connectionBackground;

        static Dependencies production();
        // Reads the screen lock from `reader` and runs the lifecycle as soon as its answer changes.
        void readScreenLockFrom(std::shared_ptr<ScreenLockReader> reader);
    };

    // `persistSourcePreference` true makes the live instance; `prepareCueAudio` prepares the cue
    // engine during construction. The live instance is fully running when this returns.
    AudioController(bool persistSourcePreference, bool assistanceEnabled, bool prepareCueAudio,
                    Dependencies dependencies = Dependencies::production(), QObject* parent = nullptr);
    // Releases fields only; shutdown() is the orderly stop.
    ~AudioController() override;
    AudioController(const AudioController&) = delete;
    AudioController& operator=(const AudioController&) = delete;

    // ---- Published values for C++ callers ----------------------------------------------------
    bool assistanceEnabled() const { return m_assistanceEnabled; }
    const AIWorkSleepEvidence& aiWorkSleepEvidence() const { return m_aiWorkSleepEvidence; }
    QVariantMap aiWorkSleepEvidenceForQml() const;
    bool musicModeEnabled() const { return m_musicModeEnabled; }
    const std::optional<sound::Source>& externalSource() const { return m_externalSource; }
    QVariantMap externalSourceForQml() const;
    const ExternalAudioConnectionStatus& externalConnectionStatus() const { return m_externalConnectionStatus; }
    QVariantMap externalConnectionStatusForQml() const;
    const QStringList& externalDiagnostics() const { return m_externalDiagnostics; }
    bool audioBindingCheckInProgress() const { return m_audioBindingCheckInProgress; }
    const QString& audioBindingCheckResult() const { return m_audioBindingCheckResult; }
    bool automaticSourceEnabled() const { return m_automaticSourceEnabled; }
    const QString& automaticSourceStatus() const { return m_automaticSourceStatus; }
    const std::set<std::string>& excludedMediaApps() const { return m_excludedMediaApps; }
    QStringList excludedMediaAppsForQml() const;
    const QString& currentMediaOwner() const { return m_currentMediaOwner; }
    const QString& cueEngineError() const { return m_cueEngineError; }
    const sound::AudioSnapshot& selectedSnapshot() const { return m_selectedSnapshot; }
    QString selectedSnapshotForQml() const;
    const sound::SnapshotParameters& renderedParameters() const { return m_renderedParameters; }
    QVariantMap renderedParametersForQml() const;
    const activity::WorkflowState& workflowState() const { return m_workflowState; }
    QString workflowStateForQml() const;
    bool bridgeIsListening() const { return m_bridgeIsListening; }
    bool managedBridgeIsListening() const { return m_managedBridgeIsListening; }
    const QString& managedBridgeIssue() const { return m_managedBridgeIssue; }
    const QString& lastCodexEventDescription() const { return m_lastCodexEventDescription; }
    const std::optional<activity::CodexSessionState>& foregroundSession() const { return m_foregroundSession; }
    QVariantMap foregroundSessionForQml() const;
    bool focusedTerminalIsMapped() const { return m_focusedTerminalIsMapped; }
    bool focusedTerminalHasUnboundCodex() const { return m_focusedTerminalHasUnboundCodex; }
    const connections::CodexConnectionState& codexConnectionState() const { return m_codexConnectionState; }
    QVariantMap codexConnectionStateForQml() const;
    const QString& compatibilityIssue() const { return m_compatibilityIssue; }
    const connections::FirstUseProgress& firstUse() const { return m_firstUse; }
    QVariantMap firstUseForQml() const;
    const std::set<terminals::AgentConnectionTool>& verifiedTools() const { return m_verifiedTools; }
    QStringList verifiedToolsForQml() const;
    const QString& desktopSetupIssue() const { return m_desktopSetupIssue; }
    const QString& desktopOpenIssue() const { return m_desktopOpenIssue; }
    bool desktopRemovalInProgress() const { return m_desktopRemovalInProgress; }
    bool desktopConnectionPrepared() const { return m_desktopConnectionPrepared; }
    const std::map<terminals::AgentConnectionTool, terminals::AgentHostLocator::Issue>& setupHostIssues() const { return m_setupHostIssues; }
    QVariantMap setupHostIssuesForQml() const;
    int blockedSessionCount() const { return m_blockedSessionCount; }
    const QString& focusedTerminalSurfaceID() const { return m_focusedTerminalSurfaceID; }
    const QString& foregroundApplicationBundleID() const { return m_foregroundApplicationBundleID; }
    const std::set<std::string>& registeredTerminalSurfaceIDs() const { return m_registeredTerminalSurfaceIDs; }
    QStringList registeredTerminalSurfaceIDsForQml() const;
    const QString& foregroundProbeDiagnostic() const { return m_foregroundProbeDiagnostic; }
    const std::map<std::string, std::string>& appServerDiagnostics() const { return m_appServerDiagnostics; }
    QVariantMap appServerDiagnosticsForQml() const;
    bool desktopExperimentEnabled() const { return m_desktopExperimentEnabled; }
    const QString& desktopExperimentStatus() const { return m_desktopExperimentStatus; }
    const QString& desktopDependencyStatus() const { return m_desktopDependencyStatus; }
    const QString& desktopDependencyIssue() const { return m_desktopDependencyIssue; }
    const QString& desktopRuntimeIssue() const { return m_desktopRuntimeIssue; }
    bool desktopSourceUpdateAvailable() const { return m_desktopSourceUpdateAvailable; }
    const connections::AgentConnectionPresentation::DesktopPluginReload& desktopPluginReload() const { return m_desktopPluginReload; }
    QString desktopPluginReloadForQml() const;
    bool cursorIntegrationEnabled() const { return m_cursorIntegrationEnabled; }
    const QString& cursorIntegrationStatus() const { return m_cursorIntegrationStatus; }
    const QString& cursorSetupIssue() const { return m_cursorSetupIssue; }
    bool claudeCodeIntegrationEnabled() const { return m_claudeCodeIntegrationEnabled; }
    const QString& claudeCodeIntegrationStatus() const { return m_claudeCodeIntegrationStatus; }
    const QString& claudeSetupIssue() const { return m_claudeSetupIssue; }
    const QString& claudeHealth() const { return m_claudeHealth; }
    const QString& sessionRecoveryStatus() const { return m_sessionRecoveryStatus; }
    bool cueAudioPrepared() const { return m_cueAudioPrepared; }
    const QVariantMap& connectionOverview() const { return m_connectionOverview; }
    bool persistSourcePreference() const { return m_persistSourcePreference; }
    QString foregroundSessionDescriptionForQml() const;
    QString snapshotDescriptionForQml() const;

    // ==== Construction and lifecycle (AudioController.cpp) ====================================
public:
    // The orderly stop at application termination: stops the media reader and releases the sound
    // session without pausing or moving the media application.
    Q_INVOKABLE void shutdown();
    // Will-sleep (true) and did-wake (false) of the system.
    Q_INVOKABLE void setSystemSleeping(bool sleeping);
    // Re-reads the screen lock and suspends or resumes sound processing.
    Q_INVOKABLE void updateAudioLifecycle();
    bool externalSystemSleeping() const { return m_externalSystemSleeping; }
    std::optional<bool> externalScreenLocked() const { return m_externalScreenLocked; }
    bool externalAudioSuspended() const { return m_externalAudioSuspended; }
    // The confirmed media owner the handoff controller uses as its media target.
    const std::optional<std::string>& latestConfirmedMediaOwner() const { return m_latestConfirmedMediaOwner; }
    const std::string& ledgerPath() const { return m_ledgerPath; }

private:
    template <typename T>
    bool publish(T& field, const T& value, void (AudioController::*changed)()) {
        if (field == value) return false;
        field = value;
        emit(this->*changed)();
        return true;
    }
    void restorePreferences();
    void decideFirstUse();
    // Writes the first-use state to the live store; a refused write is logged and answers false.
    bool saveFirstUseDisposition(connections::FirstUseProgress::Disposition disposition) const;
    double wallNow() const { return m_deps.wallClock(); }
    double clockNow() const { return m_deps.externalClock(); }
    void log(const std::string& category, const std::string& text) const;
    // Posts `work` to the main thread; it runs only while this controller exists.
    void onMainThread(std::function<void(AudioController&)> work);

    Dependencies m_deps;
    bool m_persistSourcePreference = false;
    bool m_externalSystemSleeping = false;
    std::optional<bool> m_externalScreenLocked;
    bool m_externalAudioSuspended = false;
    std::shared_ptr<platform::PreferenceStore> m_firstUseDefaults;  // live instance only
    std::string m_ledgerPath;
    // "com.quorvin.session-ledger": the file writes of the event intake never run on this thread.
    std::unique_ptr<SerialWorker> m_ledgerQueue;

    // ==== Hook-event intake, Claude Code ledger and journal replay (AudioControllerIntake.cpp) ===
public:
    void loadClaudeLedger();
    void startEventBridge();
    void startClaudeTelemetryBridge();
    void startClaudeJournal();
    void stopClaudeJournal();
    // Receiver callbacks, called on the receivers' threads; each re-posts to the main thread.
    void receiveBridgeState(bool listening);
    void receiveHookEnvelope(activity::CodexEventEnvelope envelope);
    void receiveToolDecision(connections::ClaudeToolDecision decision);
    void receiveClaudeHealth(std::string health);
    void handleToolDecision(const connections::ClaudeToolDecision& decision);
    // The one handler of all three roads; `replayed` marks an envelope from the spool.
    void handleHookEvent(const activity::CodexEventEnvelope& envelope, bool replayed);
    void recordLedgerEvent(const std::optional<std::string>& sessionId, std::optional<double> time);
    void expireRestoredSessions();
    // Moves the ledger and the event spool into "<support>/Backups/removed-<uuid>" after every
    // write already queued; the folder, or nullopt when neither existed. Throws what the move throws.
    std::optional<std::string> moveClaudeRecordsAside(const std::string& claudeSupportDirectory);
    // Waits until every file write submitted to the worker so far (ledger, spool, the verified
    // tools' preference) has finished.
    void waitForLedgerWrites();
    const activity::CodexSessionRegistry& sessionRegistry() const { return m_sessionRegistry; }
    const std::set<std::string>& restoredSessionIDs() const { return m_restoredSessionIDs; }
    std::uint16_t eventBridgePort() const;
    std::uint16_t telemetryBridgePort() const;

private:
    // On the worker: creates the file's folder and replaces the file; false when either failed.
    bool writeLedgerData(const std::string& bytes, const std::string& path);
    QCoro::Task<> runLedgerSave(std::uint64_t generation);
    // Hands a copy of the ledger to the worker, which encodes it and writes it when its bytes changed.
    void saveLedger();
    QCoro::Task<> runClaudeJournal(std::uint64_t generation, std::string spool);
    QCoro::Task<> runRecoveryExpiry(std::uint64_t generation);
    std::optional<std::string> claudeSpoolDirectory() const;
    void requestCue(Earcon earcon, bool eventCue);

    activity::CodexSessionRegistry m_sessionRegistry;
    std::unique_ptr<activity::CodexEventBridge> m_eventBridge;
    std::unique_ptr<connections::ClaudeTelemetryBridge> m_claudeTelemetryBridge;
    activity::ClaudeSessionLedger m_claudeLedger;
    std::set<std::string> m_restoredSessionIDs;
    std::optional<std::string> m_lastLedgerData;  // the worker's: touched only on m_ledgerQueue
    std::uint64_t m_ledgerSaveGeneration = 0;      // a newer save replaces the pending one
    std::uint64_t m_pendingLedgerSave = 0;         // generation of the save still waiting, 0: none
    std::uint64_t m_recoveryExpiryGeneration = 0;  // 0 while no expiry loop runs
    std::uint64_t m_claudeJournalGeneration = 0;   // 0 while no replay loop runs
    std::uint64_t m_taskGenerations = 0;
    connections::ClaudeDecisionFilter m_claudeDecisionFilter;
    activity::ClaudeEventOrderGate m_claudeEventOrder;

    // ==== Sound decision and foreground session (AudioControllerDecision.cpp) ==================
public:
    void handleForegroundProbe(const terminals::ForegroundProbeResult& result);
    void handleDiscoveredCodexTerminals(const std::set<std::string>& terminalIDs);
    void refreshForegroundState(const std::optional<std::string>& surfaceID);
    void recomputeSoundState();
    sound::AudioSnapshot evaluateSnapshot() const;
    bool foregroundAppHasAIWork() const;
    std::string snapshotDescription() const;
    std::string foregroundSessionDescription() const;
    // Every agent the handoff controller should know, sorted by id.
    std::vector<handoff::GlobalHandoffPolicy::Agent> handoffAgentList() const;
    // The same for the views: maps of id, label, state (raw), application, terminal, questionToken
    // and handoffToken (absent when none).
    Q_INVOKABLE QVariantList handoffAgents() const;
    handoff::GlobalHandoffPolicy::Agent handoffAgent(const activity::CodexSessionState& session) const;
    handoff::GlobalHandoffPolicy::Agent handoffAgent(const activity::CursorTurnState& turn) const;
    const std::set<std::string>& discoveredCodexTerminalIDs() const { return m_discoveredCodexTerminalIDs; }
    // The terminal devices of the registry's sessions (with the application each names, as the
    // handoff's agents carry it) and those where Codex runs unbound, sorted.
    std::vector<TerminalDevice> knownTerminalDevices() const;

private:
    void emitDerivedTextsIfChanged();
    std::unique_ptr<terminals::GhosttyForegroundMonitor> m_foregroundMonitor;
    std::set<std::string> m_discoveredCodexTerminalIDs;
    std::vector<TerminalDevice> m_probedTerminalDevices;  // the known devices when the monitor was last asked
    std::string m_lastForegroundSessionDescription;
    std::string m_lastSnapshotDescription;

    // ==== Binding check and external log (AudioControllerBindingCheck.cpp) ====================
public:
    // One timed line into externalDiagnostics (12 kept) and the "ExternalAudio" log.
    void logExternal(const std::string& text);
    void setExternalStatus(ExternalAudioConnectionStatus::Phase phase, const std::string& detail);
    Q_INVOKABLE void runAudioBindingCheck();

private:
    void completeAudioBindingCheck(const sound::AudioBindingDiagnosticRequest& request, const QUuid& generation,
                                   double uptimeBefore, const std::string& measurementBefore, std::string report);
    void logNumberedParts(const std::string& category, const std::string& text, bool evenWhenWhole);

    // ==== Sound presentation, cues and water (AudioControllerSound.cpp) ========================
public:
    Q_INVOKABLE void setAssistanceEnabled(bool enabled);
    Q_INVOKABLE void setMusicModeEnabled(bool enabled);
    void playCue(Earcon earcon, std::function<void(bool)> completion = {});
    Q_INVOKABLE void playCue(const QString& earcon);
    void playEarcon(Earcon earcon);
    void playEventCue(Earcon earcon, std::function<void(bool)> completion = {});
    void applySnapshot(sound::AudioSnapshot snapshot);
    void previewSnapshot(sound::AudioSnapshot snapshot);
    Q_INVOKABLE void previewSnapshot(const QString& snapshot);
    void applyAudioParameters(const sound::SnapshotParameters& parameters);
    Q_INVOKABLE void stopAllSound();
    // Called with every parameter value the controller applies; replaceable by a preview's owner.
    std::function<void(const sound::SnapshotParameters&)> presentationParametersDidChange;
    const sound::SnapshotParameters& currentAudioParameters() const;
    // The cue engine (the guide's player sets its main mixer volume) and the machine behind this topic.
    platform::audio::CueEngine& cueEngine();
    SoundPresentation& soundPresentation();

private:
    void attachCueNodes();
    void observeCueEngineConfiguration();
    void preloadWaterSounds();
    void publishSoundState();
    std::unique_ptr<SoundPresentation> m_sound;

    // ==== External sound session (AudioControllerExternal.cpp) =================================
public:
    // Asks to connect the source's sound to the presentation (a new session and generation). The
    // session answers later (at once when it starts in place); `answered` then learns whether it runs
    // and is installed. False when nothing was asked for (suspended, or the release is blocked) or the
    // answer came at once and the session does not run.
    bool startExternalSession(const sound::Source& source, std::function<void(bool running)> answered = {});
    // Ends the take-over; with keepFailure a failed status stays when no session runs. False when
    // the release is blocked, as far as known when it returns.
    bool stopExternalSession(bool keepFailure);
    // The release guard: asks the session to stop and, on its answer, checks the release, then runs
    // `then`. False once a release was not confirmed (then nothing connects again), as far as known
    // when it returns.
    bool confirmExternalRelease(const std::shared_ptr<sound::LabAudioSession>& session, std::function<void()> then = {});
    void refreshExternalStatus(sound::LabAudioSession& session, const sound::Source& source, bool force);
    void handleOutputDeviceChange();
    // "pid:startTime" (0 when the start time is unknown).
    static std::string recoveryKey(std::int32_t pid, const std::optional<std::uint64_t>& startTime);
    // The sound is not suspended, its release is not blocked and the session carries it.
    bool hasVerifiedExternalAudio() const;
    const QUuid& externalGeneration() const { return m_externalGeneration; }
    bool externalReleaseBlocked() const { return m_externalReleaseBlocked; }
    const std::shared_ptr<sound::LabAudioSession>& externalSession() const { return m_externalSession; }

private:
    std::shared_ptr<sound::AudioBufferPresentation> makeExternalPresentation(const QUuid& generation, double sampleRate);
    void handleExternalFailure(const std::string& text, const QUuid& generation, const sound::Source& source,
                               const std::shared_ptr<sound::LabAudioSession>& session);
    void handleExternalMeasurement(const std::string& text, const QUuid& generation, const sound::Source& source,
                                   const std::shared_ptr<sound::LabAudioSession>& session);
    void handleExternalRouteChange(const QUuid& generation, const sound::Source& source,
                                   const std::shared_ptr<sound::LabAudioSession>& session);
    bool finishExternalStart(const std::shared_ptr<sound::LabAudioSession>& session, const sound::Source& source,
                             const QUuid& generation, std::exception_ptr failure);
    void releaseStartingExternalSession();
    QCoro::Task<> reconnectExternalSource(sound::Source source, std::uint64_t task);
    void showReleaseBlocked();
    void newExternalGeneration();
    void refreshHasVerifiedExternalAudio();
    std::shared_ptr<sound::NativeAudioPresentation> m_externalPresentation;
    std::uint64_t m_externalReconnectTask = 0;  // 0 while no reconnection runs
    std::uint64_t m_externalReconnectCounter = 0;
    std::shared_ptr<sound::LabAudioSession> m_externalSession;
    // The session whose start was asked for and not yet answered, and its source.
    struct StartingExternalSession {
        std::shared_ptr<sound::LabAudioSession> session;
        sound::Source source;
    };
    std::optional<StartingExternalSession> m_externalStarting;
    bool m_externalReleaseBlocked = false;
    std::string m_externalMeasurement;
    QUuid m_externalGeneration = QUuid::createUuid();
    std::string m_lastMediaEvidence = "尚无媒体观察";
    bool m_lastHasVerifiedExternalAudio = false;

    // ==== Media-source following (AudioControllerFollowing.cpp) ================================
public:
    Q_INVOKABLE void setAutomaticSourceEnabled(bool enabled);
    void handleMediaObservation(const std::optional<handoff::MediaSourceObservation>& observation);

private:
    QCoro::Task<> automaticSourceLoop(std::uint64_t generation);
    void setAutomaticSourceStatus(const std::string& text);
    // Invalidates the persistent now-playing reader (its helper child stops).
    void invalidateMediaReader();
    void resetFollowingCounters();
    std::unique_ptr<handoff::PersistentNowPlayingScout> m_automaticMediaReader;
    ReadMediaOwner m_readMediaOwner;
    std::optional<std::string> m_latestConfirmedMediaOwner;
    std::uint64_t m_automaticSourceGeneration = 0;  // 0 while no following loop runs
    handoff::AutoSourcePolicy m_automaticPolicy{};
    handoff::AutomaticAudioRecovery m_automaticRecovery{};
    int m_unknownMediaReads = 0;
    std::optional<std::string> m_selectedAutomaticOwner;
    std::optional<std::string> m_otherMediaOwner;
    int m_otherMediaOwnerReads = 0;

    // ==== Agent connections per tool (AudioControllerConnections.cpp) ========================
public:
    QVariantMap connectionPresentationForQml(const QString& tool) const;
    Q_INVOKABLE QVariantMap connectionPresentation(const QString& tool) const { return connectionPresentationForQml(tool); }
    connections::AgentConnectionPresentation connectionPresentation(terminals::AgentConnectionTool tool) const;
    Q_INVOKABLE void connect(const QString& tool, const QString& executable = {});
    void connect(terminals::AgentConnectionTool tool, const std::optional<std::string>& executable);
    void connectCodexCLI(const std::optional<std::string>& executable);
    // The same for the views: an empty executable is none.
    Q_INVOKABLE void connectCodexCLI(const QString& executable);
    Q_INVOKABLE void installDesktopConnection();
    Q_INVOKABLE void openDesktopPluginPage();
    Q_INVOKABLE void updateDesktopPlugin();
    Q_INVOKABLE void setClaudeCodeIntegrationEnabled(bool enabled, const QString& executable = {});
    Q_INVOKABLE void setCursorIntegrationEnabled(bool enabled);
    Q_INVOKABLE void removeCodexConnection();
    Q_INVOKABLE void removeDesktopConnection();
    Q_INVOKABLE void retryLegacyHookCleanup();
    Q_INVOKABLE void setFirstUseDisposition(const QString& disposition);
    void setFirstUseDisposition(connections::FirstUseProgress::Disposition disposition);
    void markToolVerified(terminals::AgentConnectionTool tool);
    void unverifyTool(terminals::AgentConnectionTool tool);
    // Locates a tool's host; a chosen executable counts only as the real file behind it. Records
    // the tool's host issue when there is none (nullopt then), clears it otherwise.
    std::optional<std::string> resolveHost(terminals::AgentConnectionTool tool, const std::optional<std::string>& executable);
    void setClaudeCodeIntegrationEnabled(bool enabled, const std::optional<std::string>& executable);
    // Whether the desktop row offers the pending plugin update.
    bool desktopPluginUpdateAllowed() const;
    // What every connection row is decided from.
    ConnectionFacts connectionFacts() const;
    // The connection machines (null when left out).
    CodexLink* codexLink() const { return m_codexLink.get(); }
    CursorConnection* cursorConnection() const { return m_cursorConnection.get(); }
    DesktopConnection* desktopConnection() const { return m_desktopConnection.get(); }
    // The Claude Code hook support folder ("ClaudeCodeHooks"), when its installer could be built.
    const std::optional<std::string>& claudeSupportDirectory() const { return m_claudeSupportDirectory; }

private:
    void checkCodexShellConnection();
    void cleanUpEarlierCodexHooks();
    void checkClaudeCodeHooks();
    void checkCursorRelay();
    void persistVerifiedTools();
    void buildConnectionMachines();
    ConnectionCallbacks connectionCallbacks();
    void playConnectionCue(ConnectionCue cue, bool eventCue);
    void setClaudeStatus(const QString& status, const std::optional<QString>& issue);
    // Recomputes connectionOverview whenever one of the published facts behind it changes; the
    // agents and the Cursor turns, which are not published, are taken after each sound decision
    // and machine sync.
    void followConnectionOverview();
    void refreshConnectionOverview();
    // Copy each machine's published values into the controller's (signals only on a real change).
    void syncCodexLink();
    void syncCursorConnection();
    void syncDesktopConnection();
    std::unique_ptr<CodexLink> m_codexLink;
    std::unique_ptr<CursorConnection> m_cursorConnection;
    std::unique_ptr<DesktopConnection> m_desktopConnection;
    std::shared_ptr<connections::ClaudeCodeHookInstaller> m_claudeCodeHookInstaller;
    std::optional<std::string> m_claudeSupportDirectory;

    // ==== Journals: Cursor and Codex desktop ====================================================
    // Read by CursorConnection (CursorConnection.cpp) and DesktopConnection (its intake in
    // DesktopJournalIntake.cpp); started and copied in here by AudioControllerConnections.cpp.
public:
    void restoreDesktopConnectionState();
    void startDesktopMaintenance();
    const activity::DesktopExperimentResult& desktopExperimentResult() const { return m_desktopExperimentResult; }
    const std::vector<handoff::GlobalHandoffPolicy::Agent>& narrativeDesktopAgents() const { return m_narrativeDesktopAgents; }
    const std::vector<activity::CursorTurnState>& cursorStates() const { return m_cursorStates; }

private:
    activity::DesktopExperimentResult m_desktopExperimentResult{0, {}, "未知 · 等待新的桌面任务"};
    std::vector<handoff::GlobalHandoffPolicy::Agent> m_narrativeDesktopAgents;
    std::vector<activity::CursorTurnState> m_cursorStates;
    std::map<std::string, std::string> m_cursorHandoffs;  // Cursor session id → handoff token
    double m_desktopExperimentSince = 0;
    double m_desktopVerificationSince = 0;  // milliseconds; restored at the live start
    QUuid m_desktopHealthGeneration = QUuid::createUuid();

    // ==== Codex app-server link and process discovery ==========================================
    // Run by CodexLink (CodexLink.cpp); started by AudioControllerConnections.cpp.
public:
    void startManagedCodexBridge();
    void startCodexProcessDiscovery();

signals:
    // A live hook event changed the sessions, so handoffAgentList() may answer differently now.
    void hookSessionsChanged();
    void assistanceEnabledChanged();
    void aiWorkSleepEvidenceChanged();
    void musicModeEnabledChanged();
    void externalSourceChanged();
    void externalConnectionStatusChanged();
    void externalDiagnosticsChanged();
    void audioBindingCheckInProgressChanged();
    void audioBindingCheckResultChanged();
    void automaticSourceEnabledChanged();
    void automaticSourceStatusChanged();
    void excludedMediaAppsChanged();
    void currentMediaOwnerChanged();
    void cueEngineErrorChanged();
    void selectedSnapshotChanged();
    void renderedParametersChanged();
    void workflowStateChanged();
    void bridgeIsListeningChanged();
    void managedBridgeIsListeningChanged();
    void managedBridgeIssueChanged();
    void lastCodexEventDescriptionChanged();
    void foregroundSessionChanged();
    void focusedTerminalIsMappedChanged();
    void focusedTerminalHasUnboundCodexChanged();
    void codexConnectionStateChanged();
    void compatibilityIssueChanged();
    void firstUseChanged();
    void verifiedToolsChanged();
    void desktopSetupIssueChanged();
    void desktopOpenIssueChanged();
    void desktopRemovalInProgressChanged();
    void desktopConnectionPreparedChanged();
    void setupHostIssuesChanged();
    void blockedSessionCountChanged();
    void focusedTerminalSurfaceIDChanged();
    void foregroundApplicationBundleIDChanged();
    void registeredTerminalSurfaceIDsChanged();
    void foregroundProbeDiagnosticChanged();
    void appServerDiagnosticsChanged();
    void desktopExperimentEnabledChanged();
    void desktopExperimentStatusChanged();
    void desktopDependencyStatusChanged();
    void desktopDependencyIssueChanged();
    void desktopRuntimeIssueChanged();
    void desktopSourceUpdateAvailableChanged();
    void desktopPluginReloadChanged();
    void cursorIntegrationEnabledChanged();
    void cursorIntegrationStatusChanged();
    void cursorSetupIssueChanged();
    void claudeCodeIntegrationEnabledChanged();
    void claudeCodeIntegrationStatusChanged();
    void claudeSetupIssueChanged();
    void claudeHealthChanged();
    void sessionRecoveryStatusChanged();
    void cueAudioPreparedChanged();
    void connectionOverviewChanged();
    void hasVerifiedExternalAudioChanged();
    void foregroundSessionDescriptionChanged();
    void snapshotDescriptionChanged();

private:
    // ---- Published values (storage) -----------------------------------------------------------
    bool m_assistanceEnabled{};
    AIWorkSleepEvidence m_aiWorkSleepEvidence{};
    bool m_musicModeEnabled{true};
    std::optional<sound::Source> m_externalSource{};
    ExternalAudioConnectionStatus m_externalConnectionStatus{ExternalAudioConnectionStatus::Phase::idle, kIdleDetail};
    QStringList m_externalDiagnostics{};
    bool m_audioBindingCheckInProgress{false};
    QString m_audioBindingCheckResult{};
    bool m_automaticSourceEnabled{false};
    QString m_automaticSourceStatus{QString::fromUtf8(kAutomaticSourceIdleStatus)};
    std::set<std::string> m_excludedMediaApps{};
    QString m_currentMediaOwner{};
    QString m_cueEngineError{};
    sound::AudioSnapshot m_selectedSnapshot{sound::AudioSnapshot::neutral};
    sound::SnapshotParameters m_renderedParameters{};
    activity::WorkflowState m_workflowState{activity::WorkflowState::unknown};
    bool m_bridgeIsListening{false};
    bool m_managedBridgeIsListening{false};
    QString m_managedBridgeIssue{};
    QString m_lastCodexEventDescription{QString::fromUtf8("尚未收到事件")};
    std::optional<activity::CodexSessionState> m_foregroundSession{};
    bool m_focusedTerminalIsMapped{false};
    bool m_focusedTerminalHasUnboundCodex{false};
    connections::CodexConnectionState m_codexConnectionState{};
    QString m_compatibilityIssue{};
    connections::FirstUseProgress m_firstUse{};
    std::set<terminals::AgentConnectionTool> m_verifiedTools{};
    QString m_desktopSetupIssue{};
    QString m_desktopOpenIssue{};
    bool m_desktopRemovalInProgress{false};
    bool m_desktopConnectionPrepared{false};
    std::map<terminals::AgentConnectionTool, terminals::AgentHostLocator::Issue> m_setupHostIssues{};
    int m_blockedSessionCount{0};
    QString m_focusedTerminalSurfaceID{};
    QString m_foregroundApplicationBundleID{};
    std::set<std::string> m_registeredTerminalSurfaceIDs{};
    QString m_foregroundProbeDiagnostic{QString::fromUtf8("尚未执行前台检测")};
    std::map<std::string, std::string> m_appServerDiagnostics{};
    bool m_desktopExperimentEnabled{false};
    QString m_desktopExperimentStatus{QString::fromUtf8("桌面聚合实验未开启")};
    QString m_desktopDependencyStatus{};
    QString m_desktopDependencyIssue{};
    QString m_desktopRuntimeIssue{};
    bool m_desktopSourceUpdateAvailable{false};
    connections::AgentConnectionPresentation::DesktopPluginReload m_desktopPluginReload{connections::AgentConnectionPresentation::DesktopPluginReload::none};
    bool m_cursorIntegrationEnabled{false};
    QString m_cursorIntegrationStatus{QString::fromUtf8("未连接")};
    QString m_cursorSetupIssue{};
    bool m_claudeCodeIntegrationEnabled{false};
    QString m_claudeCodeIntegrationStatus{QString::fromUtf8("未连接")};
    QString m_claudeSetupIssue{};
    QString m_claudeHealth{QString::fromUtf8("等待 Hook 和授权事件")};
    QString m_sessionRecoveryStatus{};
    bool m_cueAudioPrepared{false};
    QVariantMap m_connectionOverview{};
};

// A host issue as the views read it: {"kind": raw kind, "tool": raw tool (for missing only)}.
QVariantMap hostIssueMap(const terminals::AgentHostLocator::Issue& issue);

}  // namespace quorvin::controller
