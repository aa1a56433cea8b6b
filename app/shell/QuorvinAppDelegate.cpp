#include "app/shell/QuorvinAppDelegate.h"

#include "app/handoff/GlobalHandoffPolicy.h"
#include "app/handoff/MediaMode.h"
#include "app/handoff/banner/HandoffPanel.h"
#include "app/language/FailureText.h"
#include "app/language/Localize.h"
#include "app/platform/Bundle.h"
#include "app/platform/Logging.h"
#include "app/platform/SleepInhibitors.h"
#include "app/shell/LegacyPreferenceMigration.h"
#include "app/shell/NativeMenuPresentationController.h"
#include "app/support/ApplicationAliases.h"
#include "app/terminals/ActiveWindowTerminals.h"
#include "app/terminals/ApplicationWorkspace.h"
#include "app/terminals/TerminalWindowSearch.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <set>
#include <chrono>

namespace quorvin::shell {
namespace {

using platform::WorkspaceNotification;
using Disposition = connections::FirstUseProgress::Disposition;

const QLoggingCategory& lifecycle() {
    return platform::logCategory("Lifecycle");
}

std::optional<std::string> optionalText(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

// What a save hook answers. A choice counts as kept when it was written, or when the store already
// leads to it: a restore at launch that cannot be written back still shows what the store holds.
handoff::BasicNarrativeController::SaveFailure unlessKept(bool kept, const platform::PreferenceStore& store) {
    if (kept) return std::nullopt;
    return language::unsavedChangeText(store.filePath());
}

}  // namespace

std::optional<std::uint16_t> hookReceiverPort(const QProcessEnvironment& environment) {
    bool valid = false;
    const auto port = environment.value(QStringLiteral("VELMORAINE_HOOK_RECEIVER_PORT")).toUInt(&valid);
    if (!valid || port < 1 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

bool runsUnderTestHost(const QProcessEnvironment& environment) {
    return environment.contains(QStringLiteral("XCTestConfigurationFilePath")) ||
           environment.contains(QStringLiteral("XCTestBundlePath"));
}

std::string mediaModeToRestore(const platform::PreferenceStore& store) {
    const auto stored = store.textValue(QuorvinAppDelegate::kMediaModeKey);
    const auto mode = stored ? handoff::mediaModeFromRaw(*stored) : std::nullopt;
    return std::string(handoff::toRaw(mode.value_or(handoff::MediaMode::music)));
}

bool handoffSwitchToRestore(const platform::PreferenceStore& store) {
    if (const auto enabled = store.boolValue(QuorvinAppDelegate::kExperienceEnabledKey)) return *enabled;
    if (const auto automatic = store.boolValue(QuorvinAppDelegate::kAutomaticSourceKey)) return *automatic;
    return true;
}

QuorvinAppDelegate::Dependencies QuorvinAppDelegate::live() {
    return {
        .bundleIdentifier = platform::Bundle::main().infoText("CFBundleIdentifier"),
        .environment = QProcessEnvironment::systemEnvironment(),
        .assertions = AIWorkSleepController::liveAssertions(std::make_shared<platform::SleepInhibitors>()),
        .loginItem = LoginItem::xdgAutostart(),
        .updater = AppUpdater::live(),
        .narrative =
            [] {
                return handoff::BasicNarrativeController::Dependencies::production(
                    platform::Bundle::main().helperPath("NowPlayingScout").string(), handoff::banner::HandoffPanel::make);
            },
        .audio =
            [] {
                auto deps = controller::AudioController::Dependencies::production();
                if (const auto port = hookReceiverPort(QProcessEnvironment::systemEnvironment())) deps.eventBridgePort = *port;
                return deps;
            },
        .workspace = terminals::ApplicationWorkspace::system(),
        .terminalWindows = terminals::ActiveWindowTerminals::system(),
        .workspaceCenter = std::make_shared<platform::WorkspaceNotificationCenter>(),
        .clock = {},
        .notify = AppUpdater::showDesktopNotification,
    };
}

QuorvinAppDelegate::QuorvinAppDelegate(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_dependencies(std::move(dependencies)) {
    // 1. The update service: nothing happens until it is started at launch.
    m_updater = std::make_unique<AppUpdater>(m_dependencies.updater);
    const bool outsideTestHost = !runsUnderTestHost(m_dependencies.environment);
    // 2. Settings of an earlier installation, before anything reads the preferences.
    if (m_dependencies.bundleIdentifier == kBundleIdentifier && outsideTestHost) {
        platform::PreferenceStore current;
        migrateLegacyPreferences(current, platform::PreferenceStore(kLegacyPreferenceDomain));
    }
    // 3. The handoff coordinator with the now-playing helper; it shows its reminders.
    m_narrativeService = std::make_unique<handoff::BasicNarrativeController>(
        m_dependencies.narrative ? m_dependencies.narrative() : handoff::BasicNarrativeController::Dependencies{});
    // 4. Preferences over the standard store with the login item.
    m_preferences = std::make_unique<AppPreferences>(platform::PreferenceStore(), m_dependencies.loginItem);
    // 5. Keep-awake.
    m_workSleepController = std::make_unique<AIWorkSleepController>(m_dependencies.assertions);
    // 6. The central controller, last: the live instance (preferences restored and persisted, every
    // receiver and monitor started) with its cue audio, unless a test host runs the program.
    auto audio = m_dependencies.audio ? m_dependencies.audio() : controller::AudioController::Dependencies::production();
    audio.externalReconnectDelaySeconds = kExternalReconnectDelaySeconds;
    m_audioController =
        std::make_unique<controller::AudioController>(outsideTestHost, false, outsideTestHost, std::move(audio));
}

QuorvinAppDelegate::~QuorvinAppDelegate() {
    applicationWillTerminate();
    // The coordinator's closures read the central controller: it goes first.
    m_narrativeService.reset();
    m_audioController.reset();
}

void QuorvinAppDelegate::applicationDidFinishLaunching() {
    if (runsUnderTestHost(m_dependencies.environment)) return;
    m_launched = true;
    m_updater->start(platform::Bundle::main(), m_dependencies.environment);
    if (m_dependencies.workspaceCenter) observeWorkspace(*m_dependencies.workspaceCenter);
    installClosures();
    // Mode first: switching on starts the machine in the restored mode.
    platform::PreferenceStore store;
    m_narrativeService->setMode(*handoff::mediaModeFromRaw(mediaModeToRestore(store)));
    m_narrativeService->setEnabled(handoffSwitchToRestore(store), true);
    joinWorkSleep();
    if (m_audioController->firstUse().disposition == Disposition::newUser) showGuide({});
    qCInfo(lifecycle) << "launched";
}

void QuorvinAppDelegate::installClosures() {
    QPointer<QuorvinAppDelegate> self(this);
    // The delegate's models while it lives; none once it is gone or being taken down.
    const auto audio = [self]() -> controller::AudioController* {
        return self && !self->m_terminated ? self->m_audioController.get() : nullptr;
    };
    auto& narrative = *m_narrativeService;
    narrative.setMusicGate([audio](bool enabled) {
        if (auto* controller = audio()) controller->setMusicModeEnabled(enabled);
    });
    narrative.setForeground([self]() -> std::optional<std::string> {
        return self ? self->foregroundAgentID() : std::nullopt;
    });
    narrative.setExclusions([audio]() -> std::unordered_set<std::string> {
        auto* controller = audio();
        if (!controller) return {};
        const auto& excluded = controller->excludedMediaApps();
        return {excluded.begin(), excluded.end()};
    });
    narrative.setAgents([audio]() -> std::vector<handoff::GlobalHandoffPolicy::Agent> {
        auto* controller = audio();
        return controller ? controller->handoffAgentList() : std::vector<handoff::GlobalHandoffPolicy::Agent>{};
    });
    // A hook's change reaches the handoff at once, not at its next tick.
    connect(m_audioController.get(), &controller::AudioController::hookSessionsChanged, &narrative,
            &handoff::BasicNarrativeController::agentsChanged);
    narrative.setMediaTarget([self]() -> std::optional<std::string> {
        return self ? self->mediaTarget() : std::nullopt;
    });
    narrative.setActivationChanged([self, audio](bool enabled) {
        platform::PreferenceStore store;
        auto failure =
            unlessKept(store.setBool(kExperienceEnabledKey, enabled) || handoffSwitchToRestore(store) == enabled, store);
        if (failure) return failure;
        if (auto* controller = audio()) {
            const bool preview = self && self->m_narrativeService->experiencePreviewActive();
            controller->setAssistanceEnabled(enabled && !preview);
        }
        return failure;
    });
    // The way back to an agent could not be taken: the user learns it where they look at that
    // moment (the banner has closed by then), not only in the menu.
    connect(&narrative, &handoff::BasicNarrativeController::handoffFailureChanged, this, [self] {
        if (!self || self->m_terminated || !self->m_dependencies.notify) return;
        const auto failure = self->m_narrativeService->handoffFailureText();
        if (!failure.isEmpty()) self->m_dependencies.notify(language::localize(failure));
    });
    narrative.setModeChanged([](handoff::MediaMode mode) {
        platform::PreferenceStore store;
        const std::string raw(handoff::toRaw(mode));
        return unlessKept(store.setText(kMediaModeKey, raw) || mediaModeToRestore(store) == raw, store);
    });
}

std::optional<std::string> QuorvinAppDelegate::foregroundAgentID() {
    const auto& workspace = m_dependencies.workspace;
    if (m_terminated || !workspace) return std::nullopt;
    const auto agents = m_audioController->handoffAgentList();
    // Without agents no application can match one: the desktop is not asked.
    if (agents.empty()) return std::nullopt;
    // Agents name their application as the hook reported it (the listed identifier, such as
    // "net.kovidgoyal.kitty"); the desktop names the frontmost one by its Linux identity.
    auto frontmost = workspace->frontmostApplicationID();
    if (frontmost) frontmost = support::listedApplicationIdentifier(*frontmost);
    // A terminal device is in front when the active window is the one that shows it. The foreground
    // monitor finds it the same way, with the same searches, but only at its next probe: a device
    // it named may be a moment old, so here the window is asked now and the monitor's device left
    // out. Its other surfaces (cmux) count as it named them.
    std::set<std::string> shown;
    auto focused = optionalText(m_audioController->focusedTerminalSurfaceID());
    if (m_dependencies.terminalWindows) {
        std::vector<terminals::ActiveWindowTerminals::Terminal> devices;
        for (const auto& agent : agents)
            if (agent.terminal && terminals::isTerminalDevicePath(*agent.terminal))
                devices.emplace_back(*agent.terminal, agent.application);
        shown = m_dependencies.terminalWindows->shownByActiveWindow(devices);
        if (focused && terminals::isTerminalDevicePath(*focused)) focused.reset();
    }
    return handoff::GlobalHandoffPolicy::foregroundAgentID(agents, frontmost, focused, shown);
}

std::optional<std::string> QuorvinAppDelegate::mediaTarget() {
    const auto& workspace = m_dependencies.workspace;
    if (m_terminated || !workspace) return std::nullopt;
    const auto& owner = m_audioController->latestConfirmedMediaOwner();
    if (!owner) return std::nullopt;
    // The controller still remembers an owner that has quit; only a running one is a target. The
    // coordinator asks several times a second and each answer walks the process table, so one
    // answer serves for a second (the controller itself confirms the owner once a second).
    const double now = m_dependencies.clock ? m_dependencies.clock()
                                            : std::chrono::duration<double>(
                                                  std::chrono::steady_clock::now().time_since_epoch())
                                                  .count();
    if (!m_mediaOwnerCheck || m_mediaOwnerCheck->owner != *owner || now - m_mediaOwnerCheck->at >= kMediaOwnerCheckSeconds) {
        const auto running = workspace->runningApplications(*owner);
        const bool live =
            std::any_of(running.begin(), running.end(), [](const auto& application) { return !application.terminated; });
        m_mediaOwnerCheck = MediaOwnerCheck{*owner, now, live};
    }
    return m_mediaOwnerCheck->live ? owner : std::nullopt;
}

void QuorvinAppDelegate::joinWorkSleep() {
    const auto deliver = [this] {
        updateWorkSleep(m_audioController->aiWorkSleepEvidence().hasWorkingAgent, m_narrativeService->enabled(),
                        m_preferences->preventAutomaticSleepDuringAIWork());
    };
    m_preferenceSubscriptions.push_back(connect(m_audioController.get(),
                                                &controller::AudioController::aiWorkSleepEvidenceChanged, this, deliver));
    m_preferenceSubscriptions.push_back(
        connect(m_narrativeService.get(), &handoff::BasicNarrativeController::enabledChanged, this, deliver));
    m_preferenceSubscriptions.push_back(connect(m_preferences.get(),
                                                &AppPreferences::preventAutomaticSleepDuringAIWorkChanged, this, deliver));
    deliver();
}

void QuorvinAppDelegate::updateWorkSleep(bool hasWorkingAgent, bool enabled, bool prevent) {
    m_workSleepController->update(enabled && prevent, activity::AIWorkSleepEvidence{hasWorkingAgent});
}

void QuorvinAppDelegate::showGuide(const GuideRequest& request) {
    if (!m_windows.showGuide) {
        qCInfo(lifecycle) << "the guide window is not available in this build";
        return;
    }
    m_windows.showGuide(*m_audioController, *m_narrativeService, request);
}

void QuorvinAppDelegate::showSettings() {
    if (!m_windows.showSettings) {
        qCInfo(lifecycle) << "the settings window is not available in this build";
        return;
    }
    m_windows.showSettings(*m_audioController, *m_preferences, *m_updater, *m_narrativeService);
}

void QuorvinAppDelegate::observeWorkspace(platform::WorkspaceNotificationCenter& center) {
    removeWorkspaceObservers();
    m_audioLifecycleCenter = &center;
    QPointer<QuorvinAppDelegate> self(this);
    for (const auto name : {WorkspaceNotification::willSleep, WorkspaceNotification::didWake,
                            WorkspaceNotification::screensDidSleep, WorkspaceNotification::screensDidWake})
        m_audioLifecycleObservers.push_back(center.addObserver(name, [self](WorkspaceNotification posted) {
            if (self) self->handleWorkspaceNotification(posted);
        }));
}

void QuorvinAppDelegate::removeWorkspaceObservers() {
    if (m_audioLifecycleCenter)
        for (const auto token : m_audioLifecycleObservers) m_audioLifecycleCenter->removeObserver(token);
    m_audioLifecycleObservers.clear();
    m_audioLifecycleCenter = nullptr;
}

void QuorvinAppDelegate::handleWorkspaceNotification(WorkspaceNotification name) {
    switch (name) {
    case WorkspaceNotification::willSleep: m_audioController->setSystemSleeping(true); break;
    case WorkspaceNotification::didWake: m_audioController->setSystemSleeping(false); break;
    default: m_audioController->updateAudioLifecycle(); break;
    }
}

void QuorvinAppDelegate::applicationWillTerminate() {
    if (m_terminated) return;
    removeWorkspaceObservers();
    for (const auto& subscription : m_preferenceSubscriptions) disconnect(subscription);
    m_preferenceSubscriptions.clear();
    m_workSleepController->releaseAll();
    NativeMenuPresentationController::shared().reset();
    if (m_windows.closeGuide) m_windows.closeGuide();
    // Off without telling the activation closure: the stored switch keeps the user's choice.
    m_narrativeService->setEnabled(false, false);
    m_audioController->shutdown();
    m_terminated = true;
    qCInfo(lifecycle) << "terminated";
}

}  // namespace quorvin::shell
