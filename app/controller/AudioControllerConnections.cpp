// Agent connections per tool: the connection machines the controller owns (Codex command line,
// Cursor, Codex desktop) and the start of their loops, the host search, the start-up checks,
// connect and remove for each tool, Claude Code on and off, the connection rows, verified tools and
// first use.
#include "app/controller/AudioController.h"

#include "app/connections/claude-code/ClaudeCodeHookInstaller.h"
#include "app/controller/ChosenExecutable.h"
#include "app/controller/SerialWorker.h"
#include "app/language/FailureText.h"
#include "app/language/Localize.h"
#include "app/platform/Bundle.h"
#include "app/platform/PreferenceStore.h"

namespace quorvin::controller {
namespace {

using terminals::AgentConnectionTool;

// The published texts use an empty string for "nothing", the machines use an empty optional. This
// and qtText convert between the two; an optional that holds an empty text comes back as no value.
std::optional<std::string> optionalText(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

QString qtText(const std::optional<std::string>& text) { return text ? QString::fromStdString(*text) : QString(); }

// The switch has no default, so a compiler can warn when a new cue is left out. The return after
// it covers a value outside the enum.
Earcon earconOf(ConnectionCue cue) {
    switch (cue) {
    case ConnectionCue::completion: return Earcon::completion;
    case ConnectionCue::error: return Earcon::error;
    case ConnectionCue::question: return Earcon::question;
    case ConnectionCue::permission: return Earcon::permission;
    }
    return Earcon::completion;
}

// Parameters, not captures: they live in the coroutine's frame until it ends.
QCoro::Task<bool> pageOpened(AudioController::OpenPluginPage open, std::string page, std::string client) {
    // The opener answers with a failure, so an empty answer means the page opened and becomes
    // true.
    const auto failure = co_await open(std::move(page), std::move(client));
    co_return !failure.has_value();
}

}  // namespace

// ---- The machines -------------------------------------------------------------------------------

ConnectionCallbacks AudioController::connectionCallbacks() {
    // The machines are owned by this controller and released before it, so they may hold it plainly.
    ConnectionCallbacks callbacks;
    callbacks.resolveHost = [this](AgentConnectionTool tool, std::optional<std::string> executable) {
        return resolveHost(tool, executable);
    };
    // These callbacks read the controller's members when they are called, so a tool marked
    // verified a moment ago already counts for the next question.
    callbacks.isVerified = [this](AgentConnectionTool tool) { return m_verifiedTools.contains(tool); };
    callbacks.markVerified = [this](AgentConnectionTool tool) { markToolVerified(tool); };
    callbacks.unverify = [this](AgentConnectionTool tool) { unverifyTool(tool); };
    // Cues the machines ask for through this callback count as event cues; the session effects of
    // the Codex link below pass false and take the other route.
    callbacks.playEventCue = [this](ConnectionCue cue) { playConnectionCue(cue, true); };
    callbacks.recomputeSoundState = [this] {
        // A machine asks for the decision right after changing its state: take that state first.
        syncCursorConnection();
        // The Codex link shares this callback but is not copied here; its state comes in through
        // the signals connected in buildConnectionMachines and through direct calls of
        // syncCodexLink.
        syncDesktopConnection();
        recomputeSoundState();
    };
    callbacks.assistanceEnabled = [this] { return m_assistanceEnabled; };
    return callbacks;
}

// Chooses the route of a cue. The cueRequested collaborator hears of each one first. Then an event
// cue goes to playEventCue, while any other goes to playCue for completion and error, or to
// playEarcon for question and permission. A permission cue with eventCue false thus ends in
// playEarcon.
void AudioController::playConnectionCue(ConnectionCue cue, bool eventCue) {
    const auto earcon = earconOf(cue);
    if (m_deps.cueRequested) m_deps.cueRequested(earcon, eventCue);
    if (eventCue) {
        playEventCue(earcon);
    } else if (earcon == Earcon::completion || earcon == Earcon::error) {
        playCue(earcon);
    } else {
        playEarcon(earcon);
    }
}

// Builds each machine whose collaborator was supplied and leaves the pointer of the others null.
// The forwarding methods further down test that pointer, so a tool without a machine is simply
// left alone.
void AudioController::buildConnectionMachines() {
    // The guide's preview instance never runs the start-up checks, so it would hold no installer
    // anyway: it gets no machines, and every connect and remove on it does nothing and stores nothing.
    if (!m_persistSourcePreference) return;
    // The machines get two stores: preferences stays empty when the controller was given none,
    // while standard then falls back to a default store.
    std::optional<platform::PreferenceStore> preferences;
    if (m_deps.preferences) preferences = *m_deps.preferences;
    const platform::PreferenceStore standard = m_deps.preferences ? *m_deps.preferences : platform::PreferenceStore();

    if (m_deps.codexLink) {
        // The factory supplies the basis; the stores, token and port set next replace whatever it
        // put there, so these values come from the controller alone.
        auto deps = m_deps.codexLink();
        deps.preferences = preferences;
        deps.standardPreferences = standard;
        deps.receiverToken = m_deps.receiverToken ? m_deps.receiverToken() : std::nullopt;
        deps.bridgePort = m_deps.managedBridgePort;
        CodexLink::SessionEffects effects;
        effects.playPermissionEarcon = [this] { playConnectionCue(ConnectionCue::permission, false); };
        effects.playCue = [this](ConnectionCue cue) { playConnectionCue(cue, false); };
        effects.setBlockedSessionCount = [this](int count) {
            publish(m_blockedSessionCount, count, &AudioController::blockedSessionCountChanged);
        };
        effects.setWorkflowState = [this](activity::WorkflowState state) {
            publish(m_workflowState, state, &AudioController::workflowStateChanged);
        };
        // The second argument is not used here; the text is published whichever value it has.
        effects.setLastCodexEventDescription = [this](const std::string& text, bool) {
            publish(m_lastCodexEventDescription, QString::fromStdString(text),
                    &AudioController::lastCodexEventDescriptionChanged);
        };
        effects.focusedTerminalSurfaceID = [this] { return optionalText(m_focusedTerminalSurfaceID); };
        // The link's state is copied over first, so the foreground is not worked out from the
        // previous copies.
        effects.refreshForegroundState = [this] {
            syncCodexLink();
            refreshForegroundState(optionalText(m_focusedTerminalSurfaceID));
        };
        effects.clearFocusedCodex = [this] {
            publish(m_foregroundSession, std::optional<activity::CodexSessionState>(),
                    &AudioController::foregroundSessionChanged);
            publish(m_focusedTerminalIsMapped, false, &AudioController::focusedTerminalIsMappedChanged);
            // Codex has left this terminal: the process discovery, which scans only every few
            // seconds, would otherwise keep it "unbound Codex" (and the music receded) until its
            // next scan. The discovery's next report is the truth again.
            m_discoveredCodexTerminalIDs.erase(m_focusedTerminalSurfaceID.toStdString());
            publish(m_focusedTerminalHasUnboundCodex, false, &AudioController::focusedTerminalHasUnboundCodexChanged);
            publish(m_workflowState, activity::WorkflowState::unknown, &AudioController::workflowStateChanged);
        };
        effects.discoveredCodexTerminals = [this](const std::set<std::string>& terminals) {
            handleDiscoveredCodexTerminals(terminals);
        };
        // Dependencies and effects are moved in, so they must be complete by this point; filling a
        // field afterwards would not reach the link.
        m_codexLink = std::make_unique<CodexLink>(std::move(deps), connectionCallbacks(), std::move(effects),
                                                  m_sessionRegistry);
        // Each of these signals leads to the same full copy, so the handler need not know what
        // changed. A new published value of the link needs its signal here, or the controller's
        // copy goes stale.
        for (const auto signal : {&CodexLink::codexConnectionStateChanged, &CodexLink::compatibilityIssueChanged,
                                  &CodexLink::managedBridgeIsListeningChanged, &CodexLink::managedBridgeIssueChanged,
                                  &CodexLink::registeredTerminalSurfaceIDsChanged, &CodexLink::appServerDiagnosticsChanged}) {
            // The name is written out as QObject::connect because the controller's own connect
            // methods hide the inherited one. Signals raised inside the link's constructor came
            // before this connection and are not seen.
            QObject::connect(m_codexLink.get(), signal, this, [this] { syncCodexLink(); });
        }
    }

    if (m_deps.cursorConnection) {
        auto deps = m_deps.cursorConnection();
        deps.preferences = preferences;
        deps.standardPreferences = standard;
        // The shared scheduler and background worker replace the factory's when supplied;
        // otherwise those from the factory stay in use.
        if (m_deps.connectionScheduler) deps.scheduler = m_deps.connectionScheduler;
        if (m_deps.connectionBackground) deps.background = m_deps.connectionBackground;
        m_cursorConnection = std::make_unique<CursorConnection>(std::move(deps), connectionCallbacks());
        for (const auto signal : {&CursorConnection::cursorIntegrationEnabledChanged,
                                  &CursorConnection::cursorIntegrationStatusChanged,
                                  &CursorConnection::cursorSetupIssueChanged, &CursorConnection::cursorActivityChanged}) {
            QObject::connect(m_cursorConnection.get(), signal, this, [this] { syncCursorConnection(); });
        }
    }

    if (m_deps.desktopInstaller) {
        // The desktop connection starts from its default dependencies, and each collaborator the
        // controller holds then replaces one of them.
        auto deps = DesktopConnection::defaultDependencies(*m_deps.desktopInstaller);
        if (m_deps.locateHost) deps.locateHost = m_deps.locateHost;
        // The collaborator is copied into the lambda below, because this local variable ends with
        // the block while the lambda lives on in the dependencies.
        if (const auto launched = m_deps.desktopHostLaunchDate) {
            // The controller's collaborator answers in seconds, the desktop connection counts milliseconds.
            deps.hostLaunchDate = [launched](const std::string& application) -> std::optional<double> {
                const auto seconds = launched(application);
                // An unknown launch time stays empty; turned into 0 it would look like a real,
                // very early launch.
                if (!seconds) return std::nullopt;
                // For example, 12.5 seconds become 12500 milliseconds.
                return *seconds * 1000.0;
            };
        }
        if (auto open = m_deps.openPluginPage) {
            // The controller's opener answers why the page did not open; the desktop connection
            // only needs whether it did.
            deps.openPluginPage = [open](std::string page, std::string client) {
                return pageOpened(open, std::move(page), std::move(client));
            };
        }
        deps.preferences = preferences;
        deps.standardPreferences = standard;
        if (m_deps.connectionScheduler) deps.scheduler = m_deps.connectionScheduler;
        if (m_deps.connectionBackground) deps.background = m_deps.connectionBackground;
        // Runs after all other settings and just before the dependencies are moved away, so it can
        // override any of them, the scheduler and the stores included.
        if (m_deps.adjustDesktopConnection) m_deps.adjustDesktopConnection(deps);
        m_desktopConnection = std::make_unique<DesktopConnection>(std::move(deps), connectionCallbacks());
        for (const auto signal :
             {&DesktopConnection::desktopConnectionPreparedChanged, &DesktopConnection::desktopSetupIssueChanged,
              &DesktopConnection::desktopOpenIssueChanged, &DesktopConnection::desktopRemovalInProgressChanged,
              &DesktopConnection::desktopExperimentEnabledChanged, &DesktopConnection::desktopExperimentStatusChanged,
              &DesktopConnection::desktopDependencyStatusChanged, &DesktopConnection::desktopDependencyIssueChanged,
              &DesktopConnection::desktopSourceUpdateAvailableChanged, &DesktopConnection::desktopPluginReloadChanged,
              &DesktopConnection::desktopRuntimeIssueChanged, &DesktopConnection::desktopActivityChanged}) {
            QObject::connect(m_desktopConnection.get(), signal, this, [this] { syncDesktopConnection(); });
        }
    }
}

// Copies the link's state into the controller's published members, from which the rows are built.
// It is reached from the link's signals and also directly, where the caller needs fresh values at
// once.
void AudioController::syncCodexLink() {
    if (!m_codexLink) return;
    const auto& link = *m_codexLink;
    publish(m_codexConnectionState, link.codexConnectionState(), &AudioController::codexConnectionStateChanged);
    publish(m_compatibilityIssue, qtText(link.compatibilityIssue()), &AudioController::compatibilityIssueChanged);
    publish(m_managedBridgeIsListening, link.managedBridgeIsListening(), &AudioController::managedBridgeIsListeningChanged);
    publish(m_managedBridgeIssue, qtText(link.managedBridgeIssue()), &AudioController::managedBridgeIssueChanged);
    publish(m_registeredTerminalSurfaceIDs, link.registeredTerminalSurfaceIDs(),
            &AudioController::registeredTerminalSurfaceIDsChanged);
    publish(m_appServerDiagnostics, link.appServerDiagnostics(), &AudioController::appServerDiagnosticsChanged);
}

// Ties the overview to its inputs. A published fact added to connectionFacts needs its signal in
// this list, or the rows show it late. Facts without a signal, such as Cursor's turn states, are
// covered by direct refreshes at the end of their sync methods.
void AudioController::followConnectionOverview() {
    // Every published fact connectionFacts() reads.
    for (const auto changed : {&AudioController::verifiedToolsChanged, &AudioController::setupHostIssuesChanged,
                               &AudioController::codexConnectionStateChanged,
                               &AudioController::registeredTerminalSurfaceIDsChanged,
                               &AudioController::appServerDiagnosticsChanged,
                               &AudioController::claudeCodeIntegrationEnabledChanged,
                               &AudioController::claudeCodeIntegrationStatusChanged,
                               &AudioController::claudeSetupIssueChanged, &AudioController::cursorIntegrationEnabledChanged,
                               &AudioController::cursorSetupIssueChanged, &AudioController::desktopExperimentEnabledChanged,
                               &AudioController::desktopSetupIssueChanged, &AudioController::desktopDependencyIssueChanged,
                               &AudioController::desktopRemovalInProgressChanged,
                               &AudioController::desktopSourceUpdateAvailableChanged,
                               &AudioController::desktopPluginReloadChanged}) {
        QObject::connect(this, changed, this, &AudioController::refreshConnectionOverview);
    }
    // Gives the overview its first content; otherwise it would stay empty until one of the facts
    // changes.
    refreshConnectionOverview();
}

// Rebuilds the rows of all four tools and the agents, and publishes them as one map, so the
// interface does not see a new row beside an old one.
void AudioController::refreshConnectionOverview() {
    QVariantMap presentations;
    for (const auto tool : {AgentConnectionTool::codexCLI, AgentConnectionTool::codexDesktop,
                            AgentConnectionTool::claudeCLI, AgentConnectionTool::cursor}) {
        const auto name = terminals::toRaw(tool);
        // The length is passed along, so the raw name need not end in a zero byte.
        const auto raw = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        presentations.insert(raw, connectionPresentationForQml(raw));
    }
    const QVariantMap overview{{QStringLiteral("presentations"), presentations},
                               {QStringLiteral("agents"), handoffAgents()}};
    publish(m_connectionOverview, overview, &AudioController::connectionOverviewChanged);
}

void AudioController::syncCursorConnection() {
    if (!m_cursorConnection) return;
    const auto& cursor = *m_cursorConnection;
    // The unpublished copies are taken before the first publish: its signal can rebuild the
    // overview straight away, and the Cursor row reads m_cursorStates.
    m_cursorStates = cursor.cursorStates();
    m_cursorHandoffs = cursor.cursorHandoffs();
    publish(m_cursorIntegrationEnabled, cursor.cursorIntegrationEnabled(), &AudioController::cursorIntegrationEnabledChanged);
    publish(m_cursorIntegrationStatus, QString::fromStdString(cursor.cursorIntegrationStatus()),
            &AudioController::cursorIntegrationStatusChanged);
    publish(m_cursorSetupIssue, qtText(cursor.cursorSetupIssue()), &AudioController::cursorSetupIssueChanged);
    // The turn states have no signal of their own. When nothing but them has changed, this call is
    // what brings the row up to date.
    refreshConnectionOverview();
}

void AudioController::syncDesktopConnection() {
    if (!m_desktopConnection) return;
    const auto& desktop = *m_desktopConnection;
    // These four values are copied without a signal and come first, so that whatever reacts to the
    // signals below reads them in step with the published ones.
    m_desktopExperimentResult = desktop.desktopExperimentResult();
    m_narrativeDesktopAgents = desktop.narrativeDesktopAgents();
    m_desktopExperimentSince = desktop.desktopExperimentSince();
    m_desktopVerificationSince = desktop.desktopVerificationSince();
    publish(m_desktopConnectionPrepared, desktop.desktopConnectionPrepared(),
            &AudioController::desktopConnectionPreparedChanged);
    publish(m_desktopSetupIssue, qtText(desktop.desktopSetupIssue()), &AudioController::desktopSetupIssueChanged);
    publish(m_desktopOpenIssue, qtText(desktop.desktopOpenIssue()), &AudioController::desktopOpenIssueChanged);
    publish(m_desktopRemovalInProgress, desktop.desktopRemovalInProgress(),
            &AudioController::desktopRemovalInProgressChanged);
    publish(m_desktopExperimentEnabled, desktop.desktopExperimentEnabled(),
            &AudioController::desktopExperimentEnabledChanged);
    publish(m_desktopExperimentStatus, QString::fromStdString(desktop.desktopExperimentStatus()),
            &AudioController::desktopExperimentStatusChanged);
    publish(m_desktopDependencyStatus, QString::fromStdString(desktop.desktopDependencyStatus()),
            &AudioController::desktopDependencyStatusChanged);
    publish(m_desktopDependencyIssue, qtText(desktop.desktopDependencyIssue()),
            &AudioController::desktopDependencyIssueChanged);
    publish(m_desktopRuntimeIssue, qtText(desktop.desktopRuntimeIssue()), &AudioController::desktopRuntimeIssueChanged);
    publish(m_desktopSourceUpdateAvailable, desktop.desktopSourceUpdateAvailable(),
            &AudioController::desktopSourceUpdateAvailableChanged);
    publish(m_desktopPluginReload, desktop.desktopPluginReload(), &AudioController::desktopPluginReloadChanged);
    // The desktop agents are no published value.
    refreshConnectionOverview();
}

// ---- Starting the machines' loops ---------------------------------------------------------------

void AudioController::restoreDesktopConnectionState() {
    if (!m_desktopConnection) return;
    m_desktopConnection->restoreDesktopConnectionState();
    // Called directly, so the restored state is in the controller's members when this method
    // returns, whether or not the machine raised a signal.
    syncDesktopConnection();
}

void AudioController::startDesktopMaintenance() {
    if (m_desktopConnection) m_desktopConnection->startDesktopMaintenance();
}

void AudioController::startManagedCodexBridge() {
    if (!m_codexLink) return;
    m_codexLink->startManagedCodexBridge();
    syncCodexLink();
}

void AudioController::startCodexProcessDiscovery() {
    if (m_codexLink) m_codexLink->startCodexProcessDiscovery();
}

// ---- Host search ----------------------------------------------------------------------------------

std::optional<std::string> AudioController::resolveHost(AgentConnectionTool tool,
                                                        const std::optional<std::string>& executable) {
    // Records the issue of this tool and keeps those of the others. The map is changed as a copy,
    // because publish needs the new value beside the old member.
    const auto recordIssue = [this, tool](const terminals::AgentHostLocator::Issue& issue) {
        auto issues = m_setupHostIssues;
        issues[tool] = issue;
        publish(m_setupHostIssues, issues, &AudioController::setupHostIssuesChanged);
    };
    // Stays empty when the caller picked no file, and the locator is asked without a choice. A
    // picked file that is refused ends the search as missing: there is no silent fall back to
    // another executable.
    std::optional<std::string> chosen;
    if (executable) {
        // A picked file reaches shell snippets and hook commands: it must lead to a real executable.
        chosen = acceptedChosenExecutable(*executable);
        if (!chosen) {
            recordIssue(terminals::AgentHostLocator::Issue::missing(tool));
            return std::nullopt;
        }
    }
    // Without a locator no host can be found, so the caller gets the same issue as for a missing
    // tool.
    if (!m_deps.locateHost) {
        recordIssue(terminals::AgentHostLocator::Issue::missing(tool));
        return std::nullopt;
    }
    const auto result = m_deps.locateHost(tool, chosen);
    // The locator answers with either an issue or a path. Its own issue is recorded as it is,
    // since it can say more than "missing".
    if (const auto* issue = std::get_if<terminals::AgentHostLocator::Issue>(&result)) {
        recordIssue(*issue);
        return std::nullopt;
    }
    // A success removes the tool's earlier issue. The map is tested first, so the usual case of no
    // issue publishes nothing.
    if (m_setupHostIssues.contains(tool)) {
        auto issues = m_setupHostIssues;
        issues.erase(tool);
        publish(m_setupHostIssues, issues, &AudioController::setupHostIssuesChanged);
    }
    return std::get<std::string>(result);
}

// ---- Start-up checks ----------------------------------------------------------------------------

void AudioController::checkCodexShellConnection() {
    if (m_codexLink) m_codexLink->checkCodexShellConnection();
}

void AudioController::cleanUpEarlierCodexHooks() {
    if (m_codexLink) m_codexLink->cleanUpEarlierCodexHooks();
}

// A retry is the whole cleanup again; nothing is remembered here about the attempt that went
// before.
void AudioController::retryLegacyHookCleanup() { cleanUpEarlierCodexHooks(); }

// Creates the Claude installer and reports what it finds. Until this has succeeded in creating
// one, setClaudeCodeIntegrationEnabled can neither connect nor remove. A failure in any step ends
// in the catch, with the reason shown as status and issue.
void AudioController::checkClaudeCodeHooks() {
    // The mark left by an earlier removal. No store, or no stored value, counts as not removed.
    const bool removed = m_firstUseDefaults && m_firstUseDefaults->boolValue("claudeConnectionRemoved").value_or(false);
    try {
        const auto token = m_deps.telemetryToken ? m_deps.telemetryToken() : std::nullopt;
        auto bundle = m_deps.claudeHookBundle;
        // A supplied bundle wins; otherwise the installer works from the resources and helpers of
        // the running application.
        if (!bundle) {
            const auto& main = platform::Bundle::main();
            bundle = connections::ClaudeCodeHookInstaller::Bundle{main.resourcesDirectory(), main.helpersDirectory()};
        }
        m_claudeCodeHookInstaller = std::make_shared<connections::ClaudeCodeHookInstaller>(*bundle, token.value_or(""));
        // Kept for the removal, which moves the Claude records in this directory aside.
        m_claudeSupportDirectory = m_claudeCodeHookInstaller->supportDirectory.string();
        // An existing installation is written again at each start-up check, before its
        // configuration is judged. After a removal this must not happen, or hooks the user took
        // out would come back.
        if (!removed && m_claudeCodeHookInstaller->hasInstallation()) m_claudeCodeHookInstaller->install();
        // Remaining hooks do not count as connected once the user removed the connection, even if
        // they are still fully configured.
        const bool enabled = !removed && m_claudeCodeHookInstaller->isConfigured();
        publish(m_claudeCodeIntegrationEnabled, enabled, &AudioController::claudeCodeIntegrationEnabledChanged);
        setClaudeStatus(QString::fromUtf8(enabled ? "已配置 · 本次启动尚未收到实时 Hook" : "未连接"), QString());
        // The removal was stored but hooks are still there, so an earlier cleanup did not finish.
        // This replaces the plain "not connected" status set just above and asks for another try.
        if (removed && m_claudeCodeHookInstaller->hasInstallation()) {
            const auto text = QString::fromUtf8("移除未完成：接入已停止，请重试清理 Claude Hook 配置。");
            setClaudeStatus(text, text);
        }
    } catch (const std::exception& error) {
        // The description takes the place of %@, and the same text serves as status and as issue,
        // so the row shows the reason too.
        const auto text = QString::fromStdString(language::composeText("不可用：%@", {language::describeFailure(error, "ClaudeCode")}));
        setClaudeStatus(text, text);
    }
}

void AudioController::checkCursorRelay() {
    if (!m_cursorConnection) return;
    m_cursorConnection->checkCursorRelay();
    // Makes the result of the check readable as soon as this method returns.
    syncCursorConnection();
}

// ---- Rows -----------------------------------------------------------------------------------------

ConnectionFacts AudioController::connectionFacts() const {
    // Gathers the facts from the controller's own copies, not from the machines, so the rows agree
    // with the published values and can be built even when a machine is absent.
    ConnectionFacts facts;
    facts.verifiedTools = m_verifiedTools;
    facts.setupHostIssues = m_setupHostIssues;
    facts.codexConnectionState = m_codexConnectionState;
    facts.registeredTerminalSurfaceIDs = m_registeredTerminalSurfaceIDs;
    facts.appServerDiagnostics = m_appServerDiagnostics;
    facts.claudeCodeIntegrationEnabled = m_claudeCodeIntegrationEnabled;
    facts.claudeCodeIntegrationStatus = m_claudeCodeIntegrationStatus.toStdString();
    // An empty issue text becomes no value here, so the row logic can test for presence alone.
    facts.claudeSetupIssue = optionalText(m_claudeSetupIssue);
    facts.cursorIntegrationEnabled = m_cursorIntegrationEnabled;
    facts.cursorSetupIssue = optionalText(m_cursorSetupIssue);
    // The row needs to know whether any turn state has been seen, not which; an empty map gives
    // false.
    facts.cursorHasTurnStates = !m_cursorStates.empty();
    facts.desktop.experimentEnabled = m_desktopExperimentEnabled;
    facts.desktop.setupIssue = optionalText(m_desktopSetupIssue);
    facts.desktop.dependencyIssue = optionalText(m_desktopDependencyIssue);
    facts.desktop.removalInProgress = m_desktopRemovalInProgress;
    facts.desktop.sourceUpdateAvailable = m_desktopSourceUpdateAvailable;
    facts.desktop.pluginReload = m_desktopPluginReload;
    return facts;
}

connections::AgentConnectionPresentation AudioController::connectionPresentation(AgentConnectionTool tool) const {
    // The namespace is written out to reach the free function; the bare name would find this
    // member instead.
    return controller::connectionPresentation(tool, connectionFacts());
}

bool AudioController::desktopPluginUpdateAllowed() const {
    return controller::desktopPluginUpdateAllowed(connectionFacts().desktop);
}

// Turns a row into plain maps and strings for QML. A tool name that cannot be parsed gives an
// empty map.
QVariantMap AudioController::connectionPresentationForQml(const QString& tool) const {
    const auto parsed = terminals::agentConnectionToolFromRaw(tool.toStdString());
    if (!parsed) return {};
    const auto row = connectionPresentation(*parsed);
    // The enum value is used as the index, so these names must keep the order and number of the
    // phases: value 0 reads "hostUnavailable", value 2 "actionRequired". A phase added to the enum
    // needs its name at the same place.
    static constexpr const char* kPhases[] = {"hostUnavailable", "unconfigured", "actionRequired",
                                              "waiting",         "complete",     "unavailable"};
    // Bound to the order of its enum in the same way: value 1 reads "restartRequired".
    static constexpr const char* kReloads[] = {"none", "restartRequired", "restarted"};
    QVariantMap state{{QStringLiteral("phase"), QString::fromUtf8(kPhases[static_cast<int>(row.state.phase)])}};
    // The key exists only when there is an issue, so QML has to test for it before reading.
    if (row.state.issue) state.insert(QStringLiteral("issue"), hostIssueMap(*row.state.issue));
    return {{QStringLiteral("state"), state},
            {QStringLiteral("title"), QString::fromStdString(row.title)},
            {QStringLiteral("guidance"), QString::fromStdString(row.guidance)},
            {QStringLiteral("configured"), row.configured},
            {QStringLiteral("canUpdateDesktopPlugin"), row.canUpdateDesktopPlugin},
            {QStringLiteral("canRetryDesktopSetup"), row.canRetryDesktopSetup},
            {QStringLiteral("desktopPluginReload"), QString::fromUtf8(kReloads[static_cast<int>(row.desktopPluginReload)])}};
}

// ---- Connect and remove -----------------------------------------------------------------------------

void AudioController::connect(const QString& tool, const QString& executable) {
    const auto parsed = terminals::agentConnectionToolFromRaw(tool.toStdString());
    // A tool name that cannot be parsed is ignored, without an issue or a status.
    if (!parsed) return;
    connect(*parsed, executable.isEmpty() ? std::nullopt : std::optional<std::string>(executable.toStdString()));
}

// Checks the row first, then hands over to the tool's own method. Those methods do not repeat the
// check, so calling one directly, as a retry does, also works on a row that this entry refuses.
void AudioController::connect(AgentConnectionTool tool, const std::optional<std::string>& executable) {
    // Connect acts only on a row the user can still set up; a failed one is retried from the menu.
    if (!connectAcceptsRow(connectionPresentation(tool))) return;
    switch (tool) {
    case AgentConnectionTool::codexCLI: connectCodexCLI(executable); break;
    case AgentConnectionTool::codexDesktop:
        // An install during a running removal would work on the same plugin from two sides, so the
        // request is dropped and not kept for later.
        if (!m_desktopRemovalInProgress) installDesktopConnection();
        break;
    // The picked executable matters for the two command line tools; the desktop and Cursor
    // branches take no path.
    case AgentConnectionTool::claudeCLI: setClaudeCodeIntegrationEnabled(true, executable); break;
    case AgentConnectionTool::cursor: setCursorIntegrationEnabled(true); break;
    }
}

void AudioController::connectCodexCLI(const std::optional<std::string>& executable) {
    if (m_codexLink) m_codexLink->connectCodexCLI(executable);
}

void AudioController::connectCodexCLI(const QString& executable) {
    // An empty text from QML means that no file was picked, not a file with an empty name.
    connectCodexCLI(optionalText(executable));
}

void AudioController::removeCodexConnection() {
    if (m_codexLink) m_codexLink->removeCodexConnection();
}

void AudioController::installDesktopConnection() {
    // No sync follows, here or in the other desktop actions: their results come back through the
    // change signals connected in buildConnectionMachines.
    if (m_desktopConnection) m_desktopConnection->installDesktopConnection();
}

void AudioController::openDesktopPluginPage() {
    if (m_desktopConnection) m_desktopConnection->openDesktopPluginPage();
}

void AudioController::updateDesktopPlugin() {
    if (m_desktopConnection) m_desktopConnection->updateDesktopPlugin();
}

void AudioController::removeDesktopConnection() {
    if (m_desktopConnection) m_desktopConnection->removeDesktopConnection();
}

void AudioController::setCursorIntegrationEnabled(bool enabled) {
    if (!m_cursorConnection) return;
    m_cursorConnection->setCursorIntegrationEnabled(enabled);
    // The machine may refuse or fail, so its resulting state is copied back instead of assuming
    // that the requested value now holds.
    syncCursorConnection();
}

void AudioController::setClaudeCodeIntegrationEnabled(bool enabled, const QString& executable) {
    setClaudeCodeIntegrationEnabled(enabled, executable.isEmpty() ? std::optional<std::string>()
                                                                  : std::optional<std::string>(executable.toStdString()));
}

// The issue has three cases: no value leaves the present issue alone, an empty text clears it, and
// any other text replaces it.
void AudioController::setClaudeStatus(const QString& status, const std::optional<QString>& issue) {
    publish(m_claudeCodeIntegrationStatus, status, &AudioController::claudeCodeIntegrationStatusChanged);
    if (issue) publish(m_claudeSetupIssue, *issue, &AudioController::claudeSetupIssueChanged);
}

// Switches Claude Code on or off. Connecting changes the controller's state only after the hooks
// are installed; removing clears the state first and the hooks last, so a failed cleanup still
// leaves the connection off.
void AudioController::setClaudeCodeIntegrationEnabled(bool enabled, const std::optional<std::string>& executable) {
    // Stores the mark that checkClaudeCodeHooks reads at the next start. An instance that does not
    // persist its settings, or has no store, leaves it untouched.
    const auto writeRemoved = [this](bool removed) {
        if (m_persistSourcePreference && m_firstUseDefaults) m_firstUseDefaults->setBool("claudeConnectionRemoved", removed);
    };
    if (enabled) {
        // Used as a test: the path is not needed further on. On failure resolveHost has already
        // recorded the issue, so nothing is reported here.
        if (!resolveHost(AgentConnectionTool::claudeCLI, executable)) return;
        if (!m_claudeCodeHookInstaller) return;
        try {
            // The first step that can throw, placed before all changes of state: after a failure
            // the enabled flag, the verified mark and the stored removal are as they were.
            m_claudeCodeHookInstaller->install();
        } catch (const std::exception& error) {
            const auto text = QString::fromStdString(language::composeText("连接失败：%@", {language::describeFailure(error, "ClaudeCode")}));
            setClaudeStatus(text, text);
            return;
        }
        // A verification from before does not speak for the new hooks; the tool has to be verified
        // again.
        unverifyTool(AgentConnectionTool::claudeCLI);
        // Written after the install succeeded, so a failed attempt does not undo an earlier
        // removal.
        writeRemoved(false);
        setClaudeStatus(QString::fromUtf8("已配置 · 等待重启 Claude Code 后的新事件"), QString());
        publish(m_claudeCodeIntegrationEnabled, true, &AudioController::claudeCodeIntegrationEnabledChanged);
        startClaudeJournal();
        return;
    }

    // Without an installer the hooks could not be taken out, so nothing is switched off either and
    // no removal is stored.
    if (!m_claudeCodeHookInstaller) return;
    // Stored before the hooks are touched. If remove() fails or the application ends in between,
    // the next start neither reinstalls them nor counts them as connected.
    writeRemoved(true);
    publish(m_claudeCodeIntegrationEnabled, false, &AudioController::claudeCodeIntegrationEnabledChanged);
    // Every Claude Code task and everything the controller learned from Claude Code goes.
    stopClaudeJournal();
    // The journal is stopped before this and the following resets, so that it does not feed new
    // events into state that is being emptied.
    m_recoveryExpiryGeneration = 0;
    ++m_ledgerSaveGeneration;
    // Drops the sessions of this agent kind alone; those of the other agents stay in the registry.
    m_sessionRegistry.dropSessions(activity::AgentKind::claudeCode);
    m_restoredSessionIDs.clear();
    // Event order, decision filter and ledger are replaced by fresh objects, so a later connect
    // starts with nothing remembered from this one.
    m_claudeEventOrder = activity::ClaudeEventOrderGate();
    m_claudeDecisionFilter = connections::ClaudeDecisionFilter();
    m_claudeLedger = activity::ClaudeSessionLedger();
    // The reset is queued rather than done here, because the worker owns this value: it takes its
    // turn after the jobs already submitted and cannot collide with one that is running.
    m_ledgerQueue->submit([this] { m_lastLedgerData.reset(); });  // the worker's
    unverifyTool(AgentConnectionTool::claudeCLI);
    // Counted again instead of set to 0, because sessions of other agents may still wait. With two
    // Claude sessions and one Codex session waiting, 1 remains.
    publish(m_blockedSessionCount, static_cast<int>(m_sessionRegistry.sessionIdsAwaitingPermission().size()),
            &AudioController::blockedSessionCountChanged);
    // Comes after the sessions are dropped; earlier, the foreground could still be matched to a
    // Claude session.
    refreshForegroundState(optionalText(m_focusedTerminalSurfaceID));
    try {
        // May throw, and then the records stay where they are: they are moved aside only once the
        // hooks are out.
        m_claudeCodeHookInstaller->remove();
        if (m_claudeSupportDirectory) moveClaudeRecordsAside(*m_claudeSupportDirectory);
    } catch (const std::exception& error) {
        const auto text = QString::fromStdString(language::composeText("移除未完成：%@", {language::describeFailure(error, "ClaudeCode")}));
        // The enabled flag is already false at this point; the text tells the user that the hooks
        // or records still need another try.
        setClaudeStatus(text, text);
        return;
    }
    setClaudeStatus(QString::fromUtf8("未连接"), QString());
}

// ---- First use and verified tools -------------------------------------------------------------------

void AudioController::setFirstUseDisposition(const QString& disposition) {
    // A name that cannot be parsed leaves the present disposition as it is.
    if (const auto parsed = connections::firstUseDispositionFromRaw(disposition.toStdString())) setFirstUseDisposition(*parsed);
}

// Saved before it is published: a state the store refused stays the stored one, so what the menu and
// the guide show is what the next start shows.
void AudioController::setFirstUseDisposition(connections::FirstUseProgress::Disposition disposition) {
    // The same disposition again causes neither a write nor a signal.
    if (m_firstUse.disposition == disposition) return;
    // An instance that does not persist, or has no store, skips the save and still publishes, so
    // the guide can move on there for the current run.
    if (m_persistSourcePreference && m_firstUseDefaults && !saveFirstUseDisposition(disposition)) return;
    publish(m_firstUse, connections::FirstUseProgress{disposition}, &AudioController::firstUseChanged);
}

// Can be called for each arriving event: once the tool is in the set it returns at once, so
// repeated events cause no signal and no file write.
void AudioController::markToolVerified(AgentConnectionTool tool) {
    if (m_verifiedTools.contains(tool)) return;
    auto tools = m_verifiedTools;
    tools.insert(tool);
    publish(m_verifiedTools, tools, &AudioController::verifiedToolsChanged);
    persistVerifiedTools();
}

// The counterpart of markToolVerified: a tool that is not in the set is left alone, and a real
// change is published before it is stored.
void AudioController::unverifyTool(AgentConnectionTool tool) {
    if (!m_verifiedTools.contains(tool)) return;
    auto tools = m_verifiedTools;
    tools.erase(tool);
    publish(m_verifiedTools, tools, &AudioController::verifiedToolsChanged);
    persistVerifiedTools();
}

void AudioController::persistVerifiedTools() {
    if (!m_persistSourcePreference || !m_firstUseDefaults) return;
    // Starts as an explicit array, because a default JSON value is null. With the last tool gone,
    // an empty list is stored and replaces the old names.
    auto list = nlohmann::json::array();
    // The whole set is written each time, under the raw names that also identify the tools towards
    // QML, so the stored list does not depend on the enum's numbers.
    for (const auto tool : m_verifiedTools) list.push_back(std::string(terminals::toRaw(tool)));
    // A tool becomes verified by an arriving event: the synced file write goes to the worker, in
    // order with the intake's other writes, so the event is never held up by the disk.
    m_ledgerQueue->submit([store = m_firstUseDefaults, list = std::move(list)] {
        (void)store->setList("verifiedAgentConnections", list);
    });
}

}  // namespace quorvin::controller
