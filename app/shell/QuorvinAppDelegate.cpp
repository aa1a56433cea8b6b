#include "app/shell/QuorvinAppDelegate.h"

#include "app/activity/CodexEventBridge.h"
#include "app/handoff/MediaMode.h"
#include "app/platform/Bundle.h"
#include "app/platform/Logging.h"
#include "app/platform/SleepInhibitors.h"
#include "app/shell/LegacyPreferenceMigration.h"
#include "app/shell/NativeMenuPresentationController.h"
#include "app/support/ReceiverToken.h"

#include <QCoreApplication>
#include <QPointer>

namespace quorvin::shell {
namespace {

using platform::WorkspaceNotification;

const QLoggingCategory& lifecycle() {
    return platform::logCategory("Lifecycle");
}

const QLoggingCategory& external() {
    return platform::logCategory("External");
}

// Until the central controller owns the receivers: listen and log what is accepted.
std::unique_ptr<activity::CodexEventBridge> startLoggingReceiver(QObject* context) {
    const auto token = support::receiverToken();
    if (!token) {
        qCWarning(external) << "no receiver token at" << QString::fromStdString(support::receiverTokenPath())
                            << "- hook events are not received";
        return nullptr;
    }
    QPointer<QObject> target(context);
    auto bridge = std::make_unique<activity::CodexEventBridge>(
        [target](bool listening) {
            QMetaObject::invokeMethod(target, [listening] {
                qCInfo(external) << "hook-event receiver" << (listening ? "listening" : "not listening");
            });
        },
        [target](activity::CodexEventEnvelope envelope) {
            QMetaObject::invokeMethod(target, [envelope = std::move(envelope)] {
                qCInfo(external).noquote() << "accepted hook event"
                                           << QString::fromUtf8(toRaw(envelope.hookEventName)) << "session"
                                           << QString::fromStdString(envelope.sessionId);
            });
        },
        activity::CodexEventBridge::Configuration{.token = *token});
    if (const auto started = bridge->start(); !started) {
        qCWarning(external).noquote() << "hook-event receiver not listening:" << QString::fromStdString(started.error);
        return nullptr;
    }
    return bridge;
}

}  // namespace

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
    };
}

QuorvinAppDelegate::QuorvinAppDelegate(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_dependencies(std::move(dependencies)) {
    // 1. The update service: nothing happens until it is started at launch.
    m_updater = std::make_unique<AppUpdater>(m_dependencies.updater);
    // 2. Settings of an earlier installation, before anything reads the preferences.
    if (m_dependencies.bundleIdentifier == kBundleIdentifier && !runsUnderTestHost(m_dependencies.environment)) {
        platform::PreferenceStore current;
        migrateLegacyPreferences(current, platform::PreferenceStore(kLegacyPreferenceDomain));
    }
    // 3. (handoff controller: lands with BasicNarrativeController)
    // 4. Preferences over the standard store with the login item.
    m_preferences = std::make_unique<AppPreferences>(platform::PreferenceStore(), m_dependencies.loginItem);
    // 5. Keep-awake.
    m_workSleepController = std::make_unique<AIWorkSleepController>(m_dependencies.assertions);
    // 6. (central controller: lands with AudioController)
}

QuorvinAppDelegate::~QuorvinAppDelegate() {
    applicationWillTerminate();
}

void QuorvinAppDelegate::applicationDidFinishLaunching() {
    if (runsUnderTestHost(m_dependencies.environment)) return;
    m_launched = true;
    m_updater->start(platform::Bundle::main(), m_dependencies.environment);
    // (the seven closures, the media mode and the handoff switch restore land with the two models)
    joinWorkSleep();
    m_receiver = startLoggingReceiver(this);
    // (the guide for a new user lands with the guide window)
}

void QuorvinAppDelegate::joinWorkSleep() {
    const auto deliver = [this] {
        updateWorkSleep(m_hasWorkingAgent, m_handoffEnabled, m_preferences->preventAutomaticSleepDuringAIWork());
    };
    m_preferenceSubscriptions.push_back(connect(m_preferences.get(),
                                                &AppPreferences::preventAutomaticSleepDuringAIWorkChanged, this, deliver));
    deliver();
}

void QuorvinAppDelegate::updateWorkSleep(bool hasWorkingAgent, bool enabled, bool prevent) {
    m_workSleepController->update(enabled && prevent, AIWorkSleepEvidence{hasWorkingAgent});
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
    case WorkspaceNotification::willSleep: emit systemSleepingChanged(true); break;
    case WorkspaceNotification::didWake: emit systemSleepingChanged(false); break;
    default: emit screenLifecycleChanged(); break;
    }
}

void QuorvinAppDelegate::applicationWillTerminate() {
    if (m_terminated) return;
    m_terminated = true;
    removeWorkspaceObservers();
    for (const auto& subscription : m_preferenceSubscriptions) disconnect(subscription);
    m_preferenceSubscriptions.clear();
    m_workSleepController->releaseAll();
    NativeMenuPresentationController::shared().reset();
    // (guide window close, handoff switch off without notifying, central controller shutdown)
    m_receiver.reset();
    qCInfo(lifecycle) << "terminated";
}

}  // namespace quorvin::shell
