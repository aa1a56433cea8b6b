#include "app/shell/LegacyPreferenceMigration.h"
#include "app/shell/QuorvinAppDelegate.h"
#include "tests/common/TemporaryHome.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace quorvin::shell {
namespace {

using nlohmann::json;
using platform::PreferenceStore;
using platform::WorkspaceNotification;
using testing::TemporaryHome;

TEST(LaunchRestore, handoffSwitchFollowsItsFallbackChain) {
    TemporaryHome home;
    struct Case {
        const char* name;
        json stored;
        bool restored;
    };
    const Case cases[] = {
        {"neither key", json::object(), true},
        {"experience off beats automatic on", {{"dailyExperienceEnabled", false}, {"automaticMediaSourceEnabled", true}}, false},
        {"only automatic off", {{"automaticMediaSourceEnabled", false}}, false},
        {"experience as text, automatic decides", {{"dailyExperienceEnabled", "false"}, {"automaticMediaSourceEnabled", false}}, false},
        {"experience as text alone", {{"dailyExperienceEnabled", "false"}}, true},
        {"experience as number", {{"dailyExperienceEnabled", 0}}, true},
    };
    for (const auto& c : cases) {
        PreferenceStore store;
        ASSERT_TRUE(store.replaceAll(c.stored));
        EXPECT_EQ(handoffSwitchToRestore(store), c.restored) << c.name;
    }
}

TEST(LaunchRestore, mediaModeIsOneOfTheThreeRawValuesElseMusic) {
    TemporaryHome home;
    const std::pair<json, std::string> cases[] = {
        {json::object(), "音乐"},
        {{{"dailyMediaMode", "视频"}}, "视频"},
        {{{"dailyMediaMode", "播客"}}, "播客"},
        {{{"dailyMediaMode", "Video"}}, "音乐"},
        {{{"dailyMediaMode", true}}, "音乐"},
    };
    for (const auto& [stored, mode] : cases) {
        PreferenceStore store;
        ASSERT_TRUE(store.replaceAll(stored));
        EXPECT_EQ(mediaModeToRestore(store), mode) << stored.dump();
    }
}

struct Held {
    int created = 0, released = 0;
};

QuorvinAppDelegate::Dependencies dependencies(Held& held, std::optional<std::string> bundle,
                                              QProcessEnvironment environment = {}) {
    return {.bundleIdentifier = std::move(bundle),
            .environment = std::move(environment),
            .assertions = {[&held](auto) { return AIWorkSleepController::Created{0, std::uint32_t(++held.created)}; },
                           [&held](std::uint32_t) {
                               ++held.released;
                               return std::int32_t{0};
                           }},
            .loginItem = {[] { return LoginItemStatus::notRegistered; }, [] { return true; }, [] { return true; }, [] {}},
            .updater = {.downloadFolder = [] { return QString(); }, .extraCertificates = {}, .userDriver = {}}};
}

QProcessEnvironment testHost() {
    QProcessEnvironment environment;
    environment.insert("XCTestConfigurationFilePath", "");
    return environment;
}

TEST(Delegate, migratesOnlyForItsOwnBundleOutsideATestHost) {
    const std::tuple<const char*, std::optional<std::string>, QProcessEnvironment, bool> cases[] = {
        {"own bundle", "com.quorvin.app", {}, true},
        {"foreign bundle", "com.example.other", {}, false},
        {"no bundle", std::nullopt, {}, false},
        {"test host", "com.quorvin.app", testHost(), false},
    };
    for (const auto& [name, bundle, environment, migrates] : cases) {
        TemporaryHome home;
        PreferenceStore(kLegacyPreferenceDomain).setText("dailyMediaMode", "视频");
        Held held;
        QuorvinAppDelegate delegate(dependencies(held, bundle, environment));
        EXPECT_EQ(PreferenceStore().textValue("dailyMediaMode").has_value(), migrates) << name;
        EXPECT_EQ(PreferenceStore().contains(kLegacyMigrationMarkerKey), migrates) << name;
    }
}

TEST(Delegate, aTestHostStaysInTheConstructedState) {
    TemporaryHome home;
    Held held;
    QuorvinAppDelegate delegate(dependencies(held, "com.quorvin.app", testHost()));
    delegate.applicationDidFinishLaunching();
    EXPECT_FALSE(delegate.launched());
    EXPECT_FALSE(delegate.updater().isStarted());
}

TEST(Delegate, workspaceObserversStayFourAndMapSleepWakeAndScreens) {
    TemporaryHome home;
    Held held;
    QuorvinAppDelegate delegate(dependencies(held, "com.quorvin.app"));
    platform::WorkspaceNotificationCenter center;
    delegate.observeWorkspace(center);
    delegate.observeWorkspace(center);
    EXPECT_EQ(delegate.workspaceObserverCount(), 4u);
    EXPECT_EQ(center.observerCount(), 4u);

    QSignalSpy sleeping(&delegate, &QuorvinAppDelegate::systemSleepingChanged);
    QSignalSpy screens(&delegate, &QuorvinAppDelegate::screenLifecycleChanged);
    center.post(WorkspaceNotification::willSleep);
    center.post(WorkspaceNotification::didWake);
    center.post(WorkspaceNotification::screensDidSleep);
    ASSERT_EQ(sleeping.count(), 2);
    EXPECT_EQ(sleeping[0][0].toBool(), true);
    EXPECT_EQ(sleeping[1][0].toBool(), false);
    EXPECT_EQ(screens.count(), 1);

    delegate.applicationWillTerminate();
    EXPECT_EQ(center.observerCount(), 0u);
    delegate.removeWorkspaceObservers();  // harmless when nothing is registered
}

TEST(Delegate, keepAwakeNeedsWorkTheSwitchAndThePreferenceAndEndsWithTheProgram) {
    TemporaryHome home;
    Held held;
    {
        QuorvinAppDelegate delegate(dependencies(held, "com.quorvin.app"));
        delegate.updateWorkSleep(true, true, false);
        EXPECT_EQ(held.created, 0);
        delegate.updateWorkSleep(true, false, true);
        EXPECT_EQ(held.created, 0);
        delegate.updateWorkSleep(true, true, true);
        EXPECT_EQ(held.created, 2);
        delegate.applicationWillTerminate();
        EXPECT_EQ(held.released, 2);
        EXPECT_FALSE(delegate.workSleepController().isPreventingIdleSleep());
    }
    EXPECT_EQ(held.released, 2);
}

}  // namespace
}  // namespace quorvin::shell
