#pragma once
// The program's spine: builds every long-lived object once in a fixed order, wires them when the
// launch finishes, follows sleep, wake and the screen lock, and takes everything down in a fixed
// order when the program ends (quit, SIGTERM, SIGINT or SIGHUP).
//
// Still to be wired as their models land: the handoff controller (BasicNarrativeController, with
// its seven closures to the central controller), the central controller (AudioController: its
// evidence for keep-awake, sleep/lock lifecycle, first-use guide and shutdown), the daily menu and
// settings views and the guide window. Until the central controller exists, the shell runs the
// hook-event receiver itself so that accepted events are at least logged.
#include "app/platform/PreferenceStore.h"
#include "app/platform/WorkspaceNotifications.h"
#include "app/shell/AIWorkSleepController.h"
#include "app/shell/AppPreferences.h"
#include "app/shell/AppUpdater.h"

#include <QObject>
#include <QProcessEnvironment>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::activity {
class CodexEventBridge;
}

namespace quorvin::shell {

// True when the environment names a test host; the migration, the launch wiring and the update
// service then stay off.
bool runsUnderTestHost(const QProcessEnvironment& environment);

// The media mode to restore: the stored raw value when it is one of the three, else "音乐".
std::string mediaModeToRestore(const platform::PreferenceStore& store);
// The handoff switch to restore: "dailyExperienceEnabled" if it is a Boolean, else
// "automaticMediaSourceEnabled" if that is one, else on.
bool handoffSwitchToRestore(const platform::PreferenceStore& store);

class QuorvinAppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kBundleIdentifier = "com.quorvin.app";
    static constexpr const char* kMediaModeKey = "dailyMediaMode";
    static constexpr const char* kExperienceEnabledKey = "dailyExperienceEnabled";
    static constexpr const char* kAutomaticSourceKey = "automaticMediaSourceEnabled";

    struct Dependencies {
        std::optional<std::string> bundleIdentifier;  // the main bundle's "CFBundleIdentifier"
        QProcessEnvironment environment;
        AIWorkSleepController::Assertions assertions;
        LoginItem loginItem;
        AppUpdater::Dependencies updater;
    };
    static Dependencies live();

    explicit QuorvinAppDelegate(Dependencies dependencies, QObject* parent = nullptr);
    ~QuorvinAppDelegate() override;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();  // runs once; later calls do nothing

    void observeWorkspace(platform::WorkspaceNotificationCenter& center);
    void removeWorkspaceObservers();
    void handleWorkspaceNotification(platform::WorkspaceNotification name);
    void updateWorkSleep(bool hasWorkingAgent, bool enabled, bool prevent);

    AppUpdater& updater() { return *m_updater; }
    AppPreferences& preferences() { return *m_preferences; }
    AIWorkSleepController& workSleepController() { return *m_workSleepController; }
    std::size_t workspaceObserverCount() const { return m_audioLifecycleObservers.size(); }
    bool launched() const { return m_launched; }

signals:
    // Sleep and screen notifications, until the central controller takes them.
    void systemSleepingChanged(bool sleeping);
    void screenLifecycleChanged();

private:
    void joinWorkSleep();

    const Dependencies m_dependencies;
    std::unique_ptr<AppUpdater> m_updater;
    std::unique_ptr<AppPreferences> m_preferences;
    std::unique_ptr<AIWorkSleepController> m_workSleepController;
    std::vector<QMetaObject::Connection> m_preferenceSubscriptions;
    std::vector<platform::WorkspaceNotificationCenter::Token> m_audioLifecycleObservers;
    platform::WorkspaceNotificationCenter* m_audioLifecycleCenter = nullptr;
    std::unique_ptr<activity::CodexEventBridge> m_receiver;
    bool m_launched = false;
    bool m_terminated = false;
    // Published values the work-sleep join reads until their owners exist.
    bool m_hasWorkingAgent = false;
    bool m_handoffEnabled = false;
};

}  // namespace quorvin::shell
