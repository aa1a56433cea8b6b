#pragma once
// The program's spine: builds every long-lived object once in a fixed order (the update service,
// the migration of an earlier installation's settings, the handoff coordinator, the preferences,
// keep-awake and, last, the central controller), wires them when the launch finishes, follows
// sleep, wake and the screen lock, and takes everything down in a fixed order when the program ends
// (quit, SIGTERM, SIGINT or SIGHUP).
#include "app/controller/AudioController.h"
#include "app/handoff/BasicNarrativeController.h"
#include "app/platform/PreferenceStore.h"
#include "app/platform/WorkspaceNotifications.h"
#include "app/shell/AIWorkSleepController.h"
#include "app/shell/AppPreferences.h"
#include "app/shell/AppUpdater.h"

#include <QObject>
#include <QProcessEnvironment>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::terminals {
class ActiveWindowTerminals;
class ApplicationWorkspace;
}

namespace quorvin::shell {

// True when the environment names a test host; the migration, the launch wiring and the update
// service then stay off.
bool runsUnderTestHost(const QProcessEnvironment& environment);

// The hook receiver's port when the environment moves it ("VELMORAINE_HOOK_RECEIVER_PORT", the
// variable the hook itself posts to), else none: the receiver's own default.
std::optional<std::uint16_t> hookReceiverPort(const QProcessEnvironment& environment);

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
    static constexpr double kExternalReconnectDelaySeconds = 0.7;

    // What the guide window is asked to show.
    struct GuideRequest {
        bool connectionOnly = false;
        std::optional<std::string> initialTool;  // raw tool name
        bool rebuild = false;
        friend bool operator==(const GuideRequest&, const GuideRequest&) = default;
    };

    // The windows the delegate opens but does not own. Each is optional: a missing one is logged
    // and nothing opens.
    struct Windows {
        std::function<void(controller::AudioController&, handoff::BasicNarrativeController&, const GuideRequest&)> showGuide;
        std::function<void()> closeGuide;
        std::function<void(controller::AudioController&, AppPreferences&, AppUpdater&, handoff::BasicNarrativeController&)>
            showSettings;
    };

    struct Dependencies {
        std::optional<std::string> bundleIdentifier;  // the main bundle's "CFBundleIdentifier"
        QProcessEnvironment environment;
        AIWorkSleepController::Assertions assertions;
        LoginItem loginItem;
        AppUpdater::Dependencies updater;
        // The coordinator's collaborators; production() of the staged NowPlayingScout with the banner.
        std::function<handoff::BasicNarrativeController::Dependencies()> narrative;
        // The central controller's collaborators (production() when empty).
        std::function<controller::AudioController::Dependencies()> audio;
        // The frontmost application and the running ones, for the foreground and media-target reads.
        std::shared_ptr<terminals::ApplicationWorkspace> workspace;
        // Which agents' terminal devices the active window shows; empty: none is ever in front by
        // its window.
        std::shared_ptr<terminals::ActiveWindowTerminals> terminalWindows;
        // Where sleep, wake and the screens are posted; observed from launch to termination.
        std::shared_ptr<platform::WorkspaceNotificationCenter> workspaceCenter;
        std::function<double()> clock;  // monotonic seconds; empty: the steady clock
        // Shows a text where the user looks now, whatever window is in front (a desktop
        // notification); empty: nowhere.
        std::function<void(const QString&)> notify;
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

    // What the coordinator's foreground and media-target closures read: the one agent in the
    // frontmost application (and its focused terminal), and the confirmed media owner while it runs.
    std::optional<std::string> foregroundAgentID();
    std::optional<std::string> mediaTarget();

    // The windows, given once they exist (before the launch, so a new user's guide can open).
    void setWindows(Windows windows) { m_windows = std::move(windows); }
    // The menu's requests for the windows outside it.
    void showGuide(const GuideRequest& request);
    void showSettings();

    AppUpdater& updater() { return *m_updater; }
    handoff::BasicNarrativeController& narrativeService() { return *m_narrativeService; }
    AppPreferences& preferences() { return *m_preferences; }
    AIWorkSleepController& workSleepController() { return *m_workSleepController; }
    controller::AudioController& audioController() { return *m_audioController; }
    std::size_t workspaceObserverCount() const { return m_audioLifecycleObservers.size(); }
    bool launched() const { return m_launched; }

private:
    void installClosures();
    void joinWorkSleep();

    const Dependencies m_dependencies;
    Windows m_windows;
    // Owned for the life of the program; destroyed in the reverse of this order.
    std::unique_ptr<AppUpdater> m_updater;
    std::unique_ptr<handoff::BasicNarrativeController> m_narrativeService;
    std::unique_ptr<AppPreferences> m_preferences;
    std::unique_ptr<AIWorkSleepController> m_workSleepController;
    std::unique_ptr<controller::AudioController> m_audioController;
    std::vector<QMetaObject::Connection> m_preferenceSubscriptions;
    std::vector<platform::WorkspaceNotificationCenter::Token> m_audioLifecycleObservers;
    platform::WorkspaceNotificationCenter* m_audioLifecycleCenter = nullptr;
    bool m_launched = false;
    bool m_terminated = false;
    static constexpr double kMediaOwnerCheckSeconds = 1.0;
    struct MediaOwnerCheck {
        std::string owner;
        double at = 0;
        bool live = false;
    };
    std::optional<MediaOwnerCheck> m_mediaOwnerCheck;
};

}  // namespace quorvin::shell
