// The two instances, the first-use decision at the live start, and sound suspension while the
// system sleeps or the screen is locked.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/language/Localize.h"
#include "app/platform/audio/FakeCueEngine.h"
#include "tests/app/controller/ControllerHarness.h"
#include "tests/app/controller/FakeSoundClock.h"

using namespace quorvin;
using namespace quorvin::testing;
using controller::AudioController;
using controller::ExternalAudioConnectionStatus;
using Disposition = connections::FirstUseProgress::Disposition;
using Phase = ExternalAudioConnectionStatus::Phase;

namespace {

std::string fileText(const std::filesystem::path& path) { return readText(path); }

}  // namespace

// The stored values are deliberately unlike the expected ones: a tool, an excluded app and
// "completed" are on disk, while the controller must come up with two empty sets and newUser. If
// it read the store, at least one of these checks would fail.
TEST(ControllerInstances, privateInstanceReadsWritesAndStartsNothing) {
    ControllerHarness harness;
    harness.preferences->setList("verifiedAgentConnections", {"cursor"});
    harness.preferences->setList("excludedMediaApps", {"org.example.player"});
    harness.preferences->setText("firstUseDisposition", "completed");
    // Taken after the three setup writes, so they are part of the baseline and a later difference
    // in the text can only have arisen once the controller was being made.
    const auto before = fileText(harness.preferences->filePath());

    const auto controller = harness.preview();

    // Nothing stored came in, nothing went out.
    EXPECT_TRUE(controller->verifiedTools().empty());
    EXPECT_TRUE(controller->excludedMediaApps().empty());
    EXPECT_EQ(controller->firstUse().disposition, Disposition::newUser);
    EXPECT_EQ(fileText(harness.preferences->filePath()), before);
    // No receiver, monitor or task.
    EXPECT_EQ(controller->eventBridgePort(), 0);
    EXPECT_EQ(controller->telemetryBridgePort(), 0);
    EXPECT_EQ(harness.foregroundMonitorsMade, 0);
    // A task waiting on the harness timeline would be counted here, so zero means that nothing is
    // scheduled to run later.
    EXPECT_EQ(harness.timeline.sleepers(), 0u);
    // Assistance is already on in this instance, whereas the live one in the next test starts with
    // it off.
    EXPECT_TRUE(controller->assistanceEnabled());
    EXPECT_TRUE(controller->cueAudioPrepared());
    EXPECT_FALSE(controller->persistSourcePreference());
}

TEST(ControllerInstances, liveInstanceRestoresKnownToolsAndStartsItsReceivers) {
    ControllerHarness harness;
    // The list mixes a known tool name, an unknown name and a number. The last two are dropped
    // without spoiling the rest, so the restored set holds just cursor.
    harness.preferences->setList("verifiedAgentConnections", {"cursor", "somethingElse", 3});
    harness.preferences->setList("excludedMediaApps", {"org.example.player"});

    const auto controller = harness.live();

    EXPECT_EQ(controller->verifiedTools(), std::set{terminals::AgentConnectionTool::cursor});
    EXPECT_EQ(controller->excludedMediaApps(), std::set<std::string>{"org.example.player"});
    // The ports are compared with 0 alone, the value the private instance reports when no receiver
    // runs; the actual number does not matter.
    EXPECT_NE(controller->eventBridgePort(), 0);
    EXPECT_NE(controller->telemetryBridgePort(), 0);
    EXPECT_EQ(harness.foregroundMonitorsMade, 1);
    EXPECT_FALSE(controller->assistanceEnabled());
}

struct FirstUseCase {
    const char* name;
    // Fills the preference store before the controller exists, so each case describes what an
    // earlier run would have left behind.
    std::function<void(platform::PreferenceStore&)> stored;
    Disposition expected;
};

class FirstUse : public ::testing::TestWithParam<FirstUseCase> {};

TEST_P(FirstUse, isDecidedAtTheLiveStartAndStored) {
    ControllerHarness harness;
    // Must come before harness.live(), because the disposition is settled during that start and
    // evidence stored afterwards would not be seen.
    GetParam().stored(*harness.preferences);
    const auto controller = harness.live();
    EXPECT_EQ(controller->firstUse().disposition, GetParam().expected);
    // The result is written back in every case, even newUser, where the store began empty. A later
    // start then finds a stored disposition instead of weighing the evidence again.
    EXPECT_EQ(harness.preferences->textValue("firstUseDisposition"),
              std::string(connections::toRaw(GetParam().expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FirstUse,
    ::testing::Values(
        FirstUseCase{"nothingStored", [](platform::PreferenceStore&) {}, Disposition::newUser},
        // Only the presence of the key counts, even a stored false.
        FirstUseCase{"followingSwitchStored",
                     [](platform::PreferenceStore& store) { store.setBool("automaticMediaSourceEnabled", false); },
                     Disposition::returningUser},
        FirstUseCase{"dailySwitchStored",
                     [](platform::PreferenceStore& store) { store.setText("dailyExperienceEnabled", "x"); },
                     Disposition::returningUser},
        // A stored disposition wins over the evidence, also with no tool connected.
        FirstUseCase{"dismissedKept",
                     [](platform::PreferenceStore& store) { store.setText("firstUseDisposition", "dismissed"); },
                     Disposition::dismissed},
        FirstUseCase{"unknownDispositionReplaced",
                     [](platform::PreferenceStore& store) {
                         // "veteran" is no known disposition, so it is passed over and the
                         // evidence decides: the switch key on the next line is present, which
                         // gives returningUser, and that value then replaces "veteran" in the
                         // store.
                         store.setText("firstUseDisposition", "veteran");
                         store.setBool("automaticMediaSourceEnabled", true);
                     },
                     Disposition::returningUser}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControllerFirstUse, claudeCodeConnectedMakesAReturningUser) {
    ControllerHarness harness;
    // The hooks have to be in place before the live start. No preference is stored here, so the
    // connected integration is the sole evidence for a returning user.
    harness.installClaudeHooks();
    const auto controller = harness.live();
    EXPECT_TRUE(controller->claudeCodeIntegrationEnabled());
    EXPECT_EQ(controller->firstUse().disposition, Disposition::returningUser);
}

TEST(ControllerFirstUse, laterChangesArePublishedAndStoredOnlyByTheLiveInstance) {
    ControllerHarness harness;
    const auto live = harness.live();
    // Attached after the start, so a signal sent while the disposition was first being decided is
    // not counted.
    QSignalSpy changed(live.get(), &AudioController::firstUseChanged);
    live->setFirstUseDisposition(QStringLiteral("completed"));
    // Repeating the same value emits nothing, which is why the count below is 1 and not 2.
    live->setFirstUseDisposition(QStringLiteral("completed"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(harness.preferences->textValue("firstUseDisposition"), "completed");

    // Shares the preference store with the live instance. Its own disposition changes in memory,
    // yet the store keeps "completed".
    const auto preview = harness.preview();
    preview->setFirstUseDisposition(Disposition::dismissed);
    EXPECT_EQ(preview->firstUse().disposition, Disposition::dismissed);
    EXPECT_EQ(harness.preferences->textValue("firstUseDisposition"), "completed");
}

// ---- Sleep and lock --------------------------------------------------------------------------

class AudioLifecycle : public ::testing::Test {
protected:
    // Declared before the controller, so it is built first and destroyed last; the controller is
    // made from it and must not outlive it.
    ControllerHarness harness;
    std::unique_ptr<AudioController> controller = harness.preview();

    void followSource() {
        controller->setAutomaticSourceEnabled(true);
        // A failed ASSERT leaves this helper but not the calling test, which would carry on with
        // its remaining steps.
        ASSERT_TRUE(controller->assistanceEnabled());
    }
    std::vector<std::string> lifecycleLines() const {
        std::vector<std::string> lines;
        for (const auto& [category, text] : harness.logs) {
            // Both the category and the prefix must match, so other ExternalAudio records cannot
            // upset the exact list comparisons in the tests.
            if (category == "ExternalAudio" && text.starts_with("音频生命周期")) lines.push_back(text);
        }
        return lines;
    }
};

TEST_F(AudioLifecycle, aWakeStaysSuspendedUntilTheLockCanBeRead) {
    followSource();
    harness.screenLocked = false;
    // Awake and unlocked is the starting point and changes nothing, so this call adds no lifecycle
    // line; the list checked at the end begins with the suspension.
    controller->updateAudioLifecycle();
    EXPECT_FALSE(controller->externalAudioSuspended());

    controller->setSystemSleeping(true);
    EXPECT_TRUE(controller->externalAudioSuspended());
    EXPECT_EQ(controller->externalConnectionStatus().detail, "系统睡眠或锁定期间保留原声，解锁后自动接入。");

    // Awake, but the lock cannot be read: the screen counts as locked.
    harness.screenLocked = std::nullopt;
    controller->setSystemSleeping(false);
    EXPECT_TRUE(controller->externalAudioSuspended());
    EXPECT_EQ(controller->externalScreenLocked(), true);

    harness.screenLocked = false;
    controller->updateAudioLifecycle();
    EXPECT_FALSE(controller->externalAudioSuspended());
    // Resuming does not go straight back to a connected state: the status is waiting until the
    // source has been confirmed again.
    EXPECT_EQ(controller->externalConnectionStatus(),
              (ExternalAudioConnectionStatus{Phase::waiting, "系统已恢复，等待重新确认音源。"}));
    // Four lifecycle calls leave two lines, because a line is written when suspension flips. The
    // wake with an unreadable lock kept it at true and so logged nothing.
    EXPECT_EQ(lifecycleLines(), (std::vector<std::string>{
                                    "音频生命周期 suspended=true sleeping=true locked=false",
                                    "音频生命周期 suspended=false sleeping=false locked=false",
                                }));
}

TEST_F(AudioLifecycle, anUnknownLockAtStartCountsAsLocked) {
    harness.screenLocked = std::nullopt;
    controller->updateAudioLifecycle();
    EXPECT_TRUE(controller->externalAudioSuspended());
    // The log keeps "unknown" apart from a real lock, although both suspend the sound.
    EXPECT_EQ(lifecycleLines(), std::vector<std::string>{"音频生命周期 suspended=true sleeping=false locked=unknown"});
}

TEST_F(AudioLifecycle, aFailedStatusSurvivesALock) {
    followSource();
    // Set before the lock, to show that suspending leaves a failure and its text in place instead
    // of covering them with the usual suspension message.
    controller->setExternalStatus(Phase::failed, "接管失败");
    harness.screenLocked = true;
    controller->updateAudioLifecycle();
    EXPECT_TRUE(controller->externalAudioSuspended());
    EXPECT_EQ(controller->externalConnectionStatus(), (ExternalAudioConnectionStatus{Phase::failed, "接管失败"}));
}

// The records are shown in the interface language.
TEST_F(AudioLifecycle, sleepLinesAreLoggedOnlyOnChange) {
    controller->setSystemSleeping(true);
    controller->setSystemSleeping(true);
    const auto diagnostics = controller->externalDiagnostics();
    const QString line = QStringLiteral(" · ") + language::localize(QStringLiteral("系统电源 sleeping=true"));
    // No entry equals the bare line, since each shown record has something in front of the
    // separator. That is why the count below matches on the ending.
    ASSERT_EQ(diagnostics.count(line), 0);
    EXPECT_EQ(std::count_if(diagnostics.begin(), diagnostics.end(),
                            [&](const QString& shown) { return shown.endsWith(line); }),
              1);
}

TEST_F(AudioLifecycle, aBlockedReleaseIsShownOnEverySuspendAndResume) {
    followSource();
    // Makes the session's stop go unconfirmed, so the suspension below cannot report a clean
    // release and ends in releaseBlocked.
    harness.nextStopConfirmed = false;
    controller->startExternalSession(kPlayer);
    ASSERT_TRUE(controller->externalSource().has_value());

    const ExternalAudioConnectionStatus blocked{Phase::releaseBlocked, AudioController::kReleaseBlockedMessage};
    // Suspend, resume, suspend again. The resume in the middle is the telling step: it lifts the
    // suspension but must not replace the blocked message with the waiting one.
    for (const std::optional<bool> locked : {std::optional(true), std::optional(false), std::optional(true)}) {
        harness.screenLocked = locked;
        controller->updateAudioLifecycle();
        EXPECT_EQ(controller->externalAudioSuspended(), *locked);
        EXPECT_EQ(controller->externalConnectionStatus(), blocked);
        EXPECT_EQ(controller->automaticSourceStatus(), QString::fromUtf8(AudioController::kReleaseBlockedMessage));
    }
    // The source is given up even though its release was not confirmed, so no audio counts as
    // verified while the block is shown.
    EXPECT_FALSE(controller->externalSource().has_value());
    EXPECT_FALSE(controller->hasVerifiedExternalAudio());
}

TEST_F(AudioLifecycle, shutdownReleasesTheSessionWithoutTouchingAnythingElse) {
    controller->startExternalSession(kPlayer);
    // An ASSERT, because sessions[0] is indexed below and would be out of range if no session had
    // been made.
    ASSERT_EQ(harness.sessions.size(), 1u);
    controller->shutdown();
    EXPECT_FALSE(harness.sessions[0]->running);
    EXPECT_FALSE(controller->externalSource().has_value());
    EXPECT_EQ(controller->externalConnectionStatus().phase, Phase::idle);
}

// Switching assistance off fades the sound to neutral and then pauses the cue engine; quitting in
// the middle of that fade ends it: nothing moves or stops after the orderly stop.
TEST(ControllerShutdown, endsAFadeStillRunning) {
    ControllerHarness harness;
    auto deps = harness.dependencies();
    const auto clock = std::make_shared<controller::testing::FakeSoundClock>();
    // Time now moves only through advance(), so the test can stop at a chosen point inside the
    // fade.
    deps.soundClock = clock;
    platform::audio::FakeCueEngine* engine = nullptr;
    deps.makeCueEngine = [&engine] {
        auto made = std::make_unique<platform::audio::FakeCueEngine>();
        // A borrowed pointer: ownership leaves with the returned unique_ptr, so it may be used
        // only while the engine's new owner keeps it alive.
        engine = made.get();
        return made;
    };
    AudioController controller(false, true, true, std::move(deps));
    ASSERT_NE(engine, nullptr);
    int frames = 0;
    controller.presentationParametersDidChange = [&frames](const sound::SnapshotParameters&) { ++frames; };
    controller.applySnapshot(sound::AudioSnapshot::cognitiveSpace);
    // Runs before the baseline is read, so frames published for the snapshot up to here are not
    // mistaken for the fade's.
    clock->advance(2.1);
    ASSERT_TRUE(engine->start());
    const int framesBeforeFade = frames;
    controller.setAssistanceEnabled(false);
    clock->advance(0.1);
    // Without this check the test could pass with no fade at all, as the counts after shutdown
    // would stay equal anyway.
    ASSERT_GT(frames, framesBeforeFade) << "the fade is under way";

    controller.shutdown();
    // Both counts are read after shutdown returns, so a frame or pause made by the orderly stop
    // itself is allowed; what is ruled out is anything later.
    const int framesAtShutdown = frames;
    const int pausesAtShutdown = engine->pauses;
    // Ten times the step that produced fade frames above, so a fade still scheduled would have
    // room to move or to pause the engine.
    clock->advance(1.0);
    EXPECT_EQ(frames, framesAtShutdown);
    EXPECT_EQ(engine->pauses, pausesAtShutdown);
}

// The telemetry token could not be had: the approval loop says so in a sentence of its own (with
// its English translation in the table), not in a programmer's placeholder.
TEST(ControllerInstances, withoutATelemetryTokenTheApprovalLoopSaysWhyInASentence) {
    ControllerHarness harness;
    auto deps = harness.dependencies();
    // An empty optional stands for the failed token. The controller is still constructed, but its
    // telemetry receiver stays down, hence port 0 below.
    deps.telemetryToken = [] { return std::optional<std::string>(); };
    AudioController controller(true, false, true, std::move(deps));
    EXPECT_EQ(controller.telemetryBridgePort(), 0);
    EXPECT_EQ(controller.claudeCodeIntegrationStatus().toStdString(), "授权闭环不可用：无法安全读取或创建授权密钥文件。");
}
