/*
 * Keeps the Codex command-line connection in step with its shell installation, a registration
 * bridge and an app-server observer, and turns their reports into session states, texts and cues.
 * A registration from the bridge is entered in m_registry and makes the observer connect to or
 * leave that terminal; the observer's reports come back as queued calls tagged with a generation,
 * so changing the generation silences older ones. checkCodexShellConnection has to run first,
 * because it fills the m_connector that connecting and removing depend on. Sessions live in a
 * registry owned elsewhere, so the blocked count is read from it again after sessions change.
 */
#include "app/controller/CodexLink.h"

#include "app/connections/codex/CodexAppServerObserver.h"
#include "app/connections/codex/CodexHookInstaller.h"
#include "app/connections/codex/CodexShellConnector.h"
#include "app/connections/codex/ManagedCodexBridge.h"
#include "app/connections/codex/PreferenceThreadBindings.h"
#include "app/controller/SoundDecision.h"
#include "app/language/FailureText.h"
#include "app/language/Localize.h"
#include "app/platform/Bundle.h"
#include "app/support/ReceiverToken.h"
#include "app/support/XdgPaths.h"

#include <QMetaObject>
#include <QPointer>
#include <QUuid>


namespace quorvin::controller {

using connections::AppServerLifecycleEvent;
using connections::AppServerThreadStatus;
using connections::CodexConnectionState;
using connections::ManagedCodexRegistration;
using terminals::AgentConnectionTool;

// The session registry is kept by reference and has to outlive this object. Callbacks and effects
// may be left empty; they are tested before each call.
CodexLink::CodexLink(Dependencies dependencies, ConnectionCallbacks callbacks, SessionEffects effects,
                     activity::CodexSessionRegistry& registry, QObject* parent)
    : QObject(parent),
      m_deps(std::move(dependencies)),
      m_callbacks(std::move(callbacks)),
      m_effects(std::move(effects)),
      m_sessions(registry) {
    // The fallback has to be in place before the next line, which dereferences it. The store is
    // handed the object itself, and the shared pointer in m_deps keeps that object alive: m_deps
    // is declared before m_bindings and so is destroyed after it.
    if (!m_deps.bindingPreferences) m_deps.bindingPreferences = std::make_shared<connections::PreferenceThreadBindings>();
    m_bindings = std::make_unique<connections::ManagedCodexThreadBindingStore>(*m_deps.bindingPreferences);
}

CodexLink::~CodexLink() { cancelObserver(); }

// --- published values --------------------------------------------------------------------------------

void CodexLink::setState(CodexConnectionState state) {
    // Equal values return early, so the change signal means a real change and repeated status
    // reports do not wake the bindings. The other setters follow the same rule.
    if (m_state == state) return;
    m_state = std::move(state);
    emit codexConnectionStateChanged();
}

void CodexLink::setCompatibilityIssue(std::optional<std::string> issue) {
    if (m_compatibilityIssue == issue) return;
    m_compatibilityIssue = std::move(issue);
    emit compatibilityIssueChanged();
}

void CodexLink::setRegistered(std::set<std::string> registered) {
    if (m_registered == registered) return;
    m_registered = std::move(registered);
    emit registeredTerminalSurfaceIDsChanged();
}

void CodexLink::setDiagnostics(std::map<std::string, std::string> diagnostics) {
    if (m_diagnostics == diagnostics) return;
    m_diagnostics = std::move(diagnostics);
    emit appServerDiagnosticsChanged();
}

QStringList CodexLink::registeredTerminalSurfaceIDList() const {
    QStringList list;
    for (const auto& id : m_registered) list << QString::fromStdString(id);
    return list;
}

QVariantMap CodexLink::appServerDiagnosticMap() const {
    QVariantMap map;
    for (const auto& [terminal, text] : m_diagnostics) map.insert(QString::fromStdString(terminal), QString::fromStdString(text));
    return map;
}

QVariantMap CodexLink::codexConnectionStateMap() const {
    // Indexed by the numeric value of Kind, so the order and number of these names must follow
    // that enum; a new kind needs an entry here too.
    static const char* const kKinds[] = {"failed", "notInstalled", "installed", "connected"};
    QVariantMap map{{"kind", kKinds[static_cast<int>(m_state.kind)]}};
    if (m_state.kind == CodexConnectionState::Kind::failed) map.insert("message", QString::fromStdString(m_state.message));
    return map;
}

// Empty until a bridge has started, since m_bridge is assigned only after start() succeeded.
std::optional<std::uint16_t> CodexLink::bridgePort() const {
    if (!m_bridge) return std::nullopt;
    return m_bridge->listeningPort();
}

// Without a preference store, as in the preview instance, the choice is not persisted and the call
// does nothing.
void CodexLink::writeRemoved(bool removed) {
    if (m_deps.preferences) m_deps.preferences->setBool(kRemovedKey, removed);
}

// Counted afresh from the session registry on each call, so callers change the sessions first and
// publish this number afterwards.
int CodexLink::blockedCount() const { return static_cast<int>(m_sessions.sessionIdsAwaitingPermission().size()); }

// --- the shell connection ----------------------------------------------------------------------------

void CodexLink::checkCodexShellConnection() {
    try {
        // If this throws on the first check, m_connector stays empty, and connectCodexCLI and
        // removeCodexConnection then return without doing anything.
        m_connector = m_deps.makeShellConnector();
    } catch (const std::exception& error) {
        setState(CodexConnectionState::failed(language::describeFailure(error, "CodexConnection")));
        return;
    }
    // A key that was never written counts as not removed.
    const bool removed = m_deps.standardPreferences.boolValue(kRemovedKey).value_or(false);
    const bool legacy = m_connector->hasLegacyInstallation();
    // Four cases follow. Removed with legacy files left: the failed state asks for another removal
    // and nothing is installed. Removed without them: nothing happens. Not removed, with either an
    // installation or legacy files: install runs again. Not removed and nothing found: the state
    // is left alone, so a first start installs nothing unasked.
    if (removed && legacy) setState(CodexConnectionState::failed(kLegacyLeftText));
    if (!removed && (m_connector->isInstalled() || legacy)) {
        try {
            // No executable is passed as fallback here; connectCodexCLI is the path that supplies
            // a located one.
            m_connector->install(std::nullopt);
        } catch (const std::exception& error) {
            setState(CodexConnectionState::failed(language::describeFailure(error, "CodexConnection")));
            return;
        }
        setState(CodexConnectionState::installed());
        restartAppServerObserver();
    }
}

// A failure here goes to the compatibility issue and not to the connection state, so leftover
// hooks do not make a working connection look failed. A later success clears the issue.
void CodexLink::cleanUpEarlierCodexHooks() {
    try {
        if (m_deps.removeLegacyHooks) m_deps.removeLegacyHooks();
        setCompatibilityIssue(std::nullopt);
    } catch (const std::exception& error) {
        setCompatibilityIssue(language::describeFailure(error, "CodexConnection"));
    }
}

void CodexLink::connectCodexCLI(const std::optional<std::string>& executable) {
    // An absent resolver counts as nothing located. The method then ends quietly, with state and
    // stored choice unchanged.
    const auto located = m_callbacks.resolveHost ? m_callbacks.resolveHost(AgentConnectionTool::codexCLI, executable)
                                                 : std::nullopt;
    if (!located || !m_connector) return;
    try {
        m_connector->install(located);
    } catch (const std::exception& error) {
        setState(CodexConnectionState::failed(language::describeFailure(error, "CodexConnection")));
        return;
    }
    // Any earlier verification belonged to the previous installation. It has to be earned again
    // through a ready diagnostic in handleAppServerDiagnostic.
    if (m_callbacks.unverify) m_callbacks.unverify(AgentConnectionTool::codexCLI);
    // Written only after install() succeeded, so a failed attempt does not cancel an earlier
    // removal.
    writeRemoved(false);
    restartAppServerObserver();
    setState(CodexConnectionState::installed());
}

void CodexLink::removeCodexConnection() {
    if (!m_connector) return;
    // Recorded before the removal is tried, so the user's choice stands even when remove() throws.
    // The live connections are likewise torn down first and stay down after a failure.
    writeRemoved(true);
    tearDownManagedConnections();
    try {
        m_connector->remove();
    } catch (const std::exception& error) {
        setState(CodexConnectionState::failed(language::describeFailure(error, "CodexConnection")));
        return;
    }
    setState(CodexConnectionState::notInstalled());
}

// --- the observer ------------------------------------------------------------------------------------

void CodexLink::cancelObserver() {
    if (m_observer) m_observer->cancelAll();
}

void CodexLink::restartAppServerObserver() {
    cancelObserver();
    // Emptied because the new observer has no connections yet. An entry left over could make a
    // repeated registration count as unchanged, and handleManagedRegistration would then never
    // connect it.
    m_registry = {};
    const QUuid generation = QUuid::createUuid();
    // Set before the new observer exists, so its first report already finds a current generation,
    // while reports still queued from the old one no longer match.
    m_lifetime.generation = generation;
    if (!m_deps.makeObserver) return;
    // Each report hops to this object's thread as a queued call and is dropped there once the
    // observer it came from was replaced or the link was torn down.
    const QPointer<CodexLink> self(this);
    // Shared by the four callbacks below; each passes a handler that already holds copies of its
    // arguments, since the queued call runs after the callback has returned.
    auto deliver = [self, generation](auto handler) {
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, handler = std::move(handler)] {
                // Checked again at run time because things can change while the call waits: a
                // report queued under generation A is dropped if a restart has set generation B
                // before it runs.
                if (self && self->m_lifetime.isCurrent(generation)) handler(*self);
            },
            Qt::QueuedConnection);
    };
    ObserverCallbacks callbacks;
    callbacks.onStatus = [deliver](std::string terminal, std::string thread, AppServerThreadStatus status) {
        deliver([terminal, thread, status](CodexLink& link) { link.handleAppServerStatus(terminal, thread, status); });
    };
    callbacks.onLifecycleEvent = [deliver](std::string terminal, AppServerLifecycleEvent event) {
        deliver([terminal, event](CodexLink& link) { link.handleAppServerLifecycleEvent(terminal, event); });
    };
    callbacks.onThreadIdentified = [deliver](std::string terminal, std::string thread) {
        deliver([terminal, thread](CodexLink& link) { link.handleThreadIdentified(terminal, thread); });
    };
    callbacks.onDiagnostic = [deliver](std::string terminal, std::string text) {
        deliver([terminal, text](CodexLink& link) { link.handleAppServerDiagnostic(terminal, text); });
    };
    // The old observer is destroyed by this assignment, after the new one was built; it was
    // already cancelled at the top.
    m_observer = m_deps.makeObserver(std::move(callbacks));
}

// Drops what belongs to managed connections but leaves the bridge and the discovery running.
// Registrations that still arrive are ignored by handleManagedRegistration until
// restartAppServerObserver sets a new generation.
void CodexLink::tearDownManagedConnections() {
    // Goes first, so reports already queued are dropped and cannot bring back sessions cleared
    // below.
    m_lifetime.generation.reset();
    cancelObserver();
    m_observer.reset();
    m_registry = {};
    // Saved thread bindings are erased only when the link has its own preferences, so an instance
    // without them leaves the stored bindings untouched.
    if (m_deps.preferences) m_deps.bindingPreferences->removeValue(m_bindings->key());
    setRegistered({});
    setDiagnostics({});
    // Must precede the blocked count below, which would otherwise still include the dropped Codex
    // sessions.
    m_sessions.dropSessions(activity::AgentKind::codex);
    if (m_callbacks.unverify) m_callbacks.unverify(AgentConnectionTool::codexCLI);
    if (m_effects.setBlockedSessionCount) m_effects.setBlockedSessionCount(blockedCount());
    if (m_effects.refreshForegroundState) m_effects.refreshForegroundState();
    if (m_callbacks.recomputeSoundState) m_callbacks.recomputeSoundState();
}

// --- bridge and discovery ----------------------------------------------------------------------------

void CodexLink::startManagedCodexBridge() {
    const QPointer<CodexLink> self(this);
    auto bridge = std::make_unique<connections::ManagedCodexBridge>(
        [self](ManagedCodexRegistration registration) {
            if (!self) return;
            // Queued, so the registration is handled on this object's thread; it is captured by
            // copy because the argument is gone by then.
            QMetaObject::invokeMethod(
                self.data(), [self, registration] { if (self) self->handleManagedRegistration(registration); },
                Qt::QueuedConnection);
        },
        m_deps.receiverToken.value_or(""), connections::ManagedCodexBridge::Options{.port = m_deps.bridgePort});
    bridge->onState = [self](bool listening) {
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, listening] {
                // The bridge may report the same state twice; only a change is stored and
                // signalled.
                if (!self || self->m_bridgeListening == listening) return;
                self->m_bridgeListening = listening;
                emit self->managedBridgeIsListeningChanged();
            },
            Qt::QueuedConnection);
    };
    // Without the receiver token no line could ever be accepted; the bridge is not opened then.
    if (!m_deps.receiverToken || !bridge->start()) {
        // Compares text, and an empty optional differs from any text, so the first failure signals
        // and a repeated one does not. The local bridge is destroyed on return and m_bridge keeps
        // its former value.
        if (m_bridgeIssue != kBridgeIssue) {
            m_bridgeIssue = kBridgeIssue;
            emit managedBridgeIssueChanged();
        }
        return;
    }
    m_bridge = std::move(bridge);
    if (m_bridgeIssue) {
        m_bridgeIssue.reset();
        emit managedBridgeIssueChanged();
    }
}

void CodexLink::startCodexProcessDiscovery() {
    if (!m_deps.startDiscovery) return;
    const QPointer<CodexLink> self(this);
    // Unlike the bridge and observer reports, this one is passed on directly, on whichever thread
    // the monitor calls from. The returned monitor is owned by m_discovery.
    m_discovery = m_deps.startDiscovery([self](const std::set<std::string>& terminals) {
        if (self && self->m_effects.discoveredCodexTerminals) self->m_effects.discoveredCodexTerminals(terminals);
    });
}

// --- registrations and observer reports -------------------------------------------------------------

void CodexLink::handleManagedRegistration(const ManagedCodexRegistration& registration) {
    // Both are needed: the generation is missing after a teardown, the observer when no factory
    // was supplied.
    if (!m_lifetime.generation || !m_observer) return;
    const std::string& terminal = registration.terminalSurfaceID;
    if (registration.action == ManagedCodexRegistration::Action::disconnect) {
        // A disconnect the registry does not accept changes nothing, so the terminal's present
        // connection, its session and its saved binding stay.
        if (!m_registry.unregister(registration)) return;
        if (registration.connectionID) m_bindings->removeBinding(registration.connectionID);
        // Edited as a copy, because setRegistered compares against the old set to decide whether
        // to signal.
        auto registered = m_registered;
        registered.erase(terminal);
        setRegistered(std::move(registered));
        m_observer->disconnect(terminal);
        handleCodexExit(terminal);
        return;
    }
    const auto change = m_registry.registerConnection(registration);
    // A repeated registration ends here, so the observer does not reconnect for it.
    if (change == connections::ManagedCodexConnectionRegistry::Change::unchanged) return;
    auto completed = registration;
    // A registration without a thread takes the one saved for its connection by
    // handleThreadIdentified. For example, if connection c1 was bound to thread t1, a later
    // registration of c1 with no thread connects with t1. A thread named in the registration
    // itself wins.
    if (!completed.threadID && completed.connectionID) completed.threadID = m_bindings->binding(*completed.connectionID);
    auto registered = m_registered;
    registered.insert(terminal);
    setRegistered(std::move(registered));
    // The observer is told to drop a terminal by its ID alone, so the old connection has to go
    // before the new one is made under the same ID.
    if (change == connections::ManagedCodexConnectionRegistry::Change::replaced) m_observer->disconnect(terminal);
    m_observer->connect(completed);
}

std::string CodexLink::threadTag(const std::string& threadID) {
    return "…" + lastSix(threadID);
}

std::string CodexLink::statusText(AppServerThreadStatus status) {
    switch (status) {
    case AppServerThreadStatus::idle: return "等待人类输入";
    case AppServerThreadStatus::active: return "AI 工作中";
    case AppServerThreadStatus::waitingOnApproval: return "需要权限";
    case AppServerThreadStatus::waitingOnUserInput: return "等待回答（取消后保持认知空间）";
    case AppServerThreadStatus::unknown: break;
    }
    return "等待 Codex 事件";
}

// Must stay parallel to statusText, as handleAppServerStatus uses both for one report. The switch
// has no default, which lets the compiler warn when a new status is not covered.
activity::WorkflowState CodexLink::sessionState(AppServerThreadStatus status) {
    using activity::WorkflowState;
    switch (status) {
    case AppServerThreadStatus::idle: return WorkflowState::awaitingHumanInput;
    case AppServerThreadStatus::active: return WorkflowState::aiWorking;
    case AppServerThreadStatus::waitingOnApproval: return WorkflowState::needsPermission;
    case AppServerThreadStatus::waitingOnUserInput: return WorkflowState::needsAnswer;
    case AppServerThreadStatus::unknown: break;
    }
    return WorkflowState::unknown;
}

void CodexLink::handleAppServerStatus(const std::string& terminalID, const std::string& threadID,
                                      AppServerThreadStatus status) {
    const auto& sessions = m_sessions.sessions();
    const auto existing = sessions.find(threadID);
    // Read before applyManagedThread changes the session. A second waitingOnApproval in a row then
    // plays no sound, while approval, active, approval plays it twice.
    const bool alreadyAwaitingPermission =
        existing != sessions.end() && existing->second.workflowState == activity::WorkflowState::needsPermission;
    std::optional<std::string> application;
    // The application is known only for terminals in the registry; otherwise the session is
    // updated without one.
    if (const auto found = m_registry.terminalApplications.find(terminalID); found != m_registry.terminalApplications.end()) {
        application = found->second;
    }
    const auto state = sessionState(status);
    // When the registry turns the update down, no sound is played and no published value changes.
    if (!m_sessions.applyManagedThread(threadID, terminalID, state, application)) return;
    // Without a callback, assistance counts as enabled.
    const bool assistance = !m_callbacks.assistanceEnabled || m_callbacks.assistanceEnabled();
    if (status == AppServerThreadStatus::waitingOnApproval && !alreadyAwaitingPermission && assistance &&
        m_effects.playPermissionEarcon) {
        m_effects.playPermissionEarcon();
    }
    // Has no check of the previous state, so each accepted report of this status asks for the
    // question cue.
    if (status == AppServerThreadStatus::waitingOnUserInput && m_callbacks.playEventCue) {
        m_callbacks.playEventCue(ConnectionCue::question);
    }
    if (m_effects.setBlockedSessionCount) m_effects.setBlockedSessionCount(blockedCount());
    setState(CodexConnectionState::connected());
    if (m_effects.setWorkflowState) m_effects.setWorkflowState(state);
    if (m_effects.setLastCodexEventDescription) {
        m_effects.setLastCodexEventDescription(language::composeText("App Server · %@ · %@", {threadTag(threadID), statusText(status)}),
                                               false);
    }
    if (m_effects.refreshForegroundState) m_effects.refreshForegroundState();
}

void CodexLink::handleAppServerLifecycleEvent(const std::string& terminalID, const AppServerLifecycleEvent& event) {
    std::string text;
    ConnectionCue cue = ConnectionCue::error;
    switch (event.kind) {
    case AppServerLifecycleEvent::Kind::turnStarted:
        // A started turn is treated as an active status report, which updates the session; it
        // returns here because the text and cue below are for turn ends and errors. Those leave
        // the session registry alone.
        handleAppServerStatus(terminalID, event.threadID.value_or(""), AppServerThreadStatus::active);
        return;
    case AppServerLifecycleEvent::Kind::turnCompleted:
        text = language::composeText(event.failed ? "App Server · %@ · 执行失败" : "App Server · %@ · 工作完成",
                                     {threadTag(event.threadID.value_or(""))});
        cue = event.failed ? ConnectionCue::error : ConnectionCue::completion;
        break;
    case AppServerLifecycleEvent::Kind::error:
        text = event.threadID ? language::composeText("App Server · %@ · 错误", {threadTag(*event.threadID)})
                              : "App Server · 未知会话 · 错误";
        break;
    }
    // Assigned even when unchanged: two turns of one thread that both complete give the same text,
    // and the second must still register as an event.
    if (m_effects.setLastCodexEventDescription) m_effects.setLastCodexEventDescription(text, true);
    if (m_effects.playCue) m_effects.playCue(cue);
}

void CodexLink::handleThreadIdentified(const std::string& terminalID, const std::string& threadID) {
    const auto key = m_registry.connectionIDs.find(terminalID);
    // Saved under the connection ID, not the terminal, which is how handleManagedRegistration
    // looks it up. A terminal with no connection ID saves nothing.
    if (key != m_registry.connectionIDs.end()) m_bindings->setBinding(threadID, key->second);
}

void CodexLink::handleAppServerDiagnostic(const std::string& terminalID, const std::string& text) {
    auto diagnostics = m_diagnostics;
    diagnostics[terminalID] = text;
    setDiagnostics(std::move(diagnostics));
    // The ready prefix is a contract with the observer's diagnostic text: rewording or translating
    // it on one side alone would stop verification. The terminal must still be registered, so a
    // late ready report after a disconnect verifies nothing.
    if (text.starts_with("已就绪") && m_registered.contains(terminalID) && m_callbacks.markVerified) {
        m_callbacks.markVerified(AgentConnectionTool::codexCLI);
    }
}

void CodexLink::handleCodexExit(const std::string& terminalID) {
    // Sessions go first, so one that was waiting for permission no longer counts as blocked on the
    // next line.
    m_sessions.removeSessions(terminalID);
    if (m_effects.setBlockedSessionCount) m_effects.setBlockedSessionCount(blockedCount());
    const auto focused = m_effects.focusedTerminalSurfaceID ? m_effects.focusedTerminalSurfaceID() : std::nullopt;
    // An empty optional never equals a terminal ID, so with nothing focused the displayed state
    // stays. A Codex leaving a background terminal likewise changes only the sessions, the count
    // and the sound state.
    if (focused == terminalID) {
        if (m_effects.clearFocusedCodex) m_effects.clearFocusedCodex();
        if (m_effects.setLastCodexEventDescription) {
            m_effects.setLastCodexEventDescription("App Server · Codex 已退出", false);
        }
    }
    if (m_callbacks.recomputeSoundState) m_callbacks.recomputeSoundState();
}

// --- production defaults -----------------------------------------------------------------------------

namespace {

// Adapts the concrete observer to the interface the link drives, which lets another implementation
// be supplied through makeObserver.
class WebSocketObserver : public CodexLink::Observer {
public:
    explicit WebSocketObserver(CodexLink::ObserverCallbacks callbacks)
        : m_observer(std::move(callbacks.onStatus), std::move(callbacks.onLifecycleEvent),
                     std::move(callbacks.onThreadIdentified), std::move(callbacks.onDiagnostic)) {}
    void connect(const ManagedCodexRegistration& registration) override { m_observer.connect(registration); }
    void disconnect(const std::string& terminalID) override { m_observer.disconnect(terminalID); }
    void cancelAll() override { m_observer.cancelAll(); }

private:
    connections::CodexAppServerObserver m_observer;
};

}  // namespace

// Leaves preferences, bindingPreferences and startDiscovery unset. Unless the caller fills them
// in, removal is not persisted, the constructor supplies the binding store and discovery does not
// start.
CodexLink::Dependencies CodexLink::defaultDependencies() {
    Dependencies dependencies;
    dependencies.makeShellConnector = [] {
        // Shared by the four functions below, so they act on one connector, which lives as long as
        // any copy of them.
        auto connector = std::make_shared<connections::CodexShellConnector>(platform::Bundle::main());
        return ShellConnector{
            [connector](const std::optional<std::string>& fallback) { connector->install(fallback); },
            [connector] { connector->remove(); },
            [connector] { return connector->isInstalled(); },
            [connector] { return connector->hasExistingInstallation(); },
        };
    };
    dependencies.removeLegacyHooks = [] {
        // Built when the clean-up runs, so the directories are looked up then and not when the
        // dependencies are assembled.
        connections::CodexHookInstaller(support::homeDirectory(), support::applicationSupportDirectory())
            .removeLegacyHooks();
    };
    dependencies.makeObserver = [](ObserverCallbacks callbacks) -> std::unique_ptr<Observer> {
        return std::make_unique<WebSocketObserver>(std::move(callbacks));
    };
    // May be absent; startManagedCodexBridge then reports its issue and opens nothing.
    dependencies.receiverToken = support::receiverToken();
    return dependencies;
}

}  // namespace quorvin::controller
