#pragma once
// The controller's side of the Codex command-line connection: the shell connection's start-up
// check, connect and removal; the clean-up of the earlier hooks; the managed registration bridge;
// the process discovery; the app-server observer with its generation, the per-terminal registry
// and the thread bindings; and the handling of what the observer reports (thread states, turn
// ends, errors, diagnostics, Codex leaving a terminal). Main thread; the observer's callbacks
// reach it as queued calls that carry the observer's generation.
#include "app/activity/CodexSessionRegistry.h"
#include "app/activity/WorkflowState.h"
#include "app/connections/codex/AppServerLifecycleEvent.h"
#include "app/connections/codex/AppServerThreadStatus.h"
#include "app/connections/codex/CodexConnectionState.h"
#include "app/connections/codex/ManagedCodexConnectionRegistry.h"
#include "app/connections/codex/ManagedCodexRegistration.h"
#include "app/connections/codex/ManagedCodexThreadBindingStore.h"
#include "app/connections/codex/ManagedConnectionLifetime.h"
#include "app/controller/ConnectionCallbacks.h"
#include "app/platform/PreferenceStore.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace quorvin::connections {
class CodexProcessDiscoveryMonitor;
class ManagedCodexBridge;
}  // namespace quorvin::connections

namespace quorvin::controller {

class CodexLink : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool managedBridgeIsListening READ managedBridgeIsListening NOTIFY managedBridgeIsListeningChanged)
    Q_PROPERTY(QString managedBridgeIssue READ managedBridgeIssueText NOTIFY managedBridgeIssueChanged)
    Q_PROPERTY(QStringList registeredTerminalSurfaceIDs READ registeredTerminalSurfaceIDList NOTIFY
                   registeredTerminalSurfaceIDsChanged)
    Q_PROPERTY(QVariantMap appServerDiagnostics READ appServerDiagnosticMap NOTIFY appServerDiagnosticsChanged)
    Q_PROPERTY(QVariantMap codexConnectionState READ codexConnectionStateMap NOTIFY codexConnectionStateChanged)
    Q_PROPERTY(QString compatibilityIssue READ compatibilityIssueText NOTIFY compatibilityIssueChanged)
public:
    static constexpr const char* kRemovedKey = "codexConnectionRemoved";
    static constexpr const char* kBridgeIssue = "无法启动 App Server 连接桥。";
    static constexpr const char* kLegacyLeftText = "接入已停止，但旧配置尚未清理完，请重试移除连接。";

    // The shell connection as the controller uses it; every operation may throw an error whose
    // text is the user's sentence.
    struct ShellConnector {
        std::function<void(const std::optional<std::string>& fallbackExecutable)> install;
        std::function<void()> remove;
        std::function<bool()> isInstalled;
        std::function<bool()> hasLegacyInstallation;
    };

    // The observer as the controller drives it.
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void connect(const connections::ManagedCodexRegistration& registration) = 0;
        virtual void disconnect(const std::string& terminalID) = 0;
        virtual void cancelAll() = 0;
    };
    struct ObserverCallbacks {
        std::function<void(std::string terminalID, std::string threadID, connections::AppServerThreadStatus)> onStatus;
        std::function<void(std::string terminalID, connections::AppServerLifecycleEvent)> onLifecycleEvent;
        std::function<void(std::string terminalID, std::string threadID)> onThreadIdentified;
        std::function<void(std::string terminalID, std::string text)> onDiagnostic;
    };

    // What the link changes of the controller's own state.
    struct SessionEffects {
        std::function<void()> playPermissionEarcon;
        std::function<void(ConnectionCue)> playCue;  // completion and error, as turn cues
        std::function<void(int)> setBlockedSessionCount;
        std::function<void(activity::WorkflowState)> setWorkflowState;
        // `always` assigns even an unchanged text (turn ends and errors).
        std::function<void(const std::string& text, bool always)> setLastCodexEventDescription;
        std::function<std::optional<std::string>()> focusedTerminalSurfaceID;
        std::function<void()> refreshForegroundState;
        // Codex left the focused terminal: no foreground session, nothing mapped, state unknown.
        std::function<void()> clearFocusedCodex;
        std::function<void(const std::set<std::string>&)> discoveredCodexTerminals;
    };

    struct Dependencies {
        // Builds the shell connection; throws with the user's sentence when it cannot.
        std::function<ShellConnector()> makeShellConnector;
        // Removes the earlier product's Codex hooks; throws with the user's sentence.
        std::function<void()> removeLegacyHooks;
        std::function<std::unique_ptr<Observer>(ObserverCallbacks)> makeObserver;
        std::optional<platform::PreferenceStore> preferences;  // absent in the preview instance
        platform::PreferenceStore standardPreferences = platform::PreferenceStore();
        // Where the thread bindings live ("managedCodexThreadBindings" of the standard domain).
        std::shared_ptr<connections::ThreadBindingPreferences> bindingPreferences;
        std::optional<std::string> receiverToken;  // the bridge refuses every line without one
        std::uint16_t bridgePort = 46834;
        // Starts the process discovery with its change callback; returns the running monitor.
        std::function<std::unique_ptr<QObject>(std::function<void(const std::set<std::string>&)>)> startDiscovery;
    };

    CodexLink(Dependencies dependencies, ConnectionCallbacks callbacks, SessionEffects effects,
              activity::CodexSessionRegistry& registry, QObject* parent = nullptr);
    ~CodexLink() override;

    // Production defaults: the bundle's connector, the legacy hook clean-up of this home, the
    // WebSocket observer on this thread, the receiver token.
    static Dependencies defaultDependencies();

    // Start-up, in this order.
    void checkCodexShellConnection();
    void cleanUpEarlierCodexHooks();
    void startManagedCodexBridge();
    void startCodexProcessDiscovery();

    void connectCodexCLI(const std::optional<std::string>& executable);
    void removeCodexConnection();
    void restartAppServerObserver();
    void tearDownManagedConnections();

    void handleManagedRegistration(const connections::ManagedCodexRegistration& registration);
    void handleAppServerStatus(const std::string& terminalID, const std::string& threadID,
                               connections::AppServerThreadStatus status);
    void handleAppServerLifecycleEvent(const std::string& terminalID, const connections::AppServerLifecycleEvent& event);
    void handleThreadIdentified(const std::string& terminalID, const std::string& threadID);
    void handleAppServerDiagnostic(const std::string& terminalID, const std::string& text);
    void handleCodexExit(const std::string& terminalID);

    // "App Server · …" texts.
    static std::string threadTag(const std::string& threadID);
    static std::string statusText(connections::AppServerThreadStatus status);
    static activity::WorkflowState sessionState(connections::AppServerThreadStatus status);

    const connections::CodexConnectionState& codexConnectionState() const { return m_state; }
    const std::optional<std::string>& compatibilityIssue() const { return m_compatibilityIssue; }
    bool managedBridgeIsListening() const { return m_bridgeListening; }
    const std::optional<std::string>& managedBridgeIssue() const { return m_bridgeIssue; }
    const std::set<std::string>& registeredTerminalSurfaceIDs() const { return m_registered; }
    const std::map<std::string, std::string>& appServerDiagnostics() const { return m_diagnostics; }
    const connections::ManagedCodexConnectionRegistry& managedConnectionRegistry() const { return m_registry; }
    const connections::ManagedConnectionLifetime& managedConnectionLifetime() const { return m_lifetime; }
    bool hasObserver() const { return m_observer != nullptr; }
    std::optional<std::uint16_t> bridgePort() const;

    QString managedBridgeIssueText() const { return QString::fromStdString(m_bridgeIssue.value_or("")); }
    QStringList registeredTerminalSurfaceIDList() const;
    QVariantMap appServerDiagnosticMap() const;
    QVariantMap codexConnectionStateMap() const;
    QString compatibilityIssueText() const { return QString::fromStdString(m_compatibilityIssue.value_or("")); }

signals:
    void managedBridgeIsListeningChanged();
    void managedBridgeIssueChanged();
    void registeredTerminalSurfaceIDsChanged();
    void appServerDiagnosticsChanged();
    void codexConnectionStateChanged();
    void compatibilityIssueChanged();

private:
    void setState(connections::CodexConnectionState state);
    void setCompatibilityIssue(std::optional<std::string> issue);
    void setRegistered(std::set<std::string> registered);
    void setDiagnostics(std::map<std::string, std::string> diagnostics);
    void writeRemoved(bool removed);
    void cancelObserver();
    int blockedCount() const;

    Dependencies m_deps;
    ConnectionCallbacks m_callbacks;
    SessionEffects m_effects;
    activity::CodexSessionRegistry& m_sessions;

    std::optional<ShellConnector> m_connector;
    connections::CodexConnectionState m_state;
    std::optional<std::string> m_compatibilityIssue;
    bool m_bridgeListening = false;
    std::optional<std::string> m_bridgeIssue;
    std::set<std::string> m_registered;
    std::map<std::string, std::string> m_diagnostics;

    connections::ManagedCodexConnectionRegistry m_registry;
    connections::ManagedConnectionLifetime m_lifetime;
    std::unique_ptr<connections::ManagedCodexThreadBindingStore> m_bindings;
    std::unique_ptr<Observer> m_observer;
    std::unique_ptr<connections::ManagedCodexBridge> m_bridge;
    std::unique_ptr<QObject> m_discovery;
};

}  // namespace quorvin::controller
