// Hook-event intake: the one handler, the replay of the event spool, tool decisions, the debounced
// ledger and the restored sessions' expiry.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/activity/ClaudeSessionLedger.h"
#include "app/activity/EventSpool.h"
#include "app/connections/claude-code/ClaudeTelemetryBridge.h"
#include "app/controller/SoundPresentation.h"
#include "tests/app/controller/ControllerHarness.h"
#include "app/controller/SerialWorker.h"

using namespace quorvin;
using namespace quorvin::testing;
using activity::CodexEventEnvelope;
using activity::CodexHookEvent;
using activity::WorkflowState;
using controller::AudioController;
using controller::Earcon;
using terminals::AgentConnectionTool;

namespace {

// Feeds hook events to the controller, either directly as live ones or through the spool directory
// as replayed ones, and checks the session state, the cues, the texts and the ledger file that
// result. The fixture installs the hooks first and then builds a controller on them, because
// events are dropped without that connection. Time is split in two: the fake timeline releases
// debounced saves and replay passes, while waiting for the ledger writes or settling lets real
// threads and queued calls finish. Checks on files therefore usually advance the clock first and
// wait for the worker second. The last tests write a ledger before the controller is built and
// follow what is restored from it.
CodexEventEnvelope claudeEvent(CodexHookEvent event, std::optional<std::string> eventId = std::nullopt,
                               std::optional<double> observedAt = std::nullopt) {
    CodexEventEnvelope envelope;
    envelope.hookEventName = event;
    envelope.sessionId = "session-abcdef";
    envelope.agentKind = activity::AgentKind::claudeCode;
    envelope.eventId = std::move(eventId);
    envelope.observedAt = observedAt;
    return envelope;
}

// Takes the envelope by value and returns it changed, so it can wrap claudeEvent inside a table
// row without touching a shared envelope.
CodexEventEnvelope withTool(CodexEventEnvelope envelope, std::string toolUseId, std::string toolName = "Bash") {
    envelope.toolUseId = std::move(toolUseId);
    envelope.toolName = std::move(toolName);
    return envelope;
}

// Pads with zeros to 64 characters: 1 becomes 63 zeros followed by a 1. Different numbers
// therefore give different ids of equal length.
std::string spoolId(int n) {
    auto text = std::to_string(n);
    return std::string(64 - text.size(), '0') + text;
}

// The file's inode: a new one for every atomic replacement.
std::optional<ino_t> inodeOf(const std::string& path) {
    // The word struct is needed because the function stat hides the type of the same name. A file
    // that is missing gives an empty result, which the tests read as never written.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return status.st_ino;
}

class Intake : public ::testing::Test {
protected:
    ControllerHarness harness;
    std::optional<connections::ClaudeCodeHookInstaller> installer;
    // Declared after the harness and so destroyed before it, while the timeline and preferences it
    // works with still exist.
    std::unique_ptr<AudioController> controller;

    void SetUp() override {
        // The hooks must be in place before the controller is built, since it then counts as
        // connected. A failed check here keeps the test body from running.
        installer.emplace(harness.installClaudeHooks());
        controller = harness.live();
        ASSERT_TRUE(controller->claudeCodeIntegrationEnabled());
        controller->setAssistanceEnabled(true);
    }
    std::string spool() const { return (installer->supportDirectory / "events").string(); }
    // One replay pass: the journal finishes the pass under way, wakes, reads the spool off the
    // main thread and hands back.
    void replay() {
        // Real waiting surrounds the fake step: the first settle lets the current pass end, the
        // advance wakes the next one, and the last settle gives its thread time to read and its
        // result time to reach the main thread.
        ControllerHarness::settle(200);
        harness.timeline.advance(5);
        ControllerHarness::settle(200);
    }
};

}  // namespace

struct StepCase {
    CodexEventEnvelope envelope;
    WorkflowState state;
    int blocked;
    // The complete list for the step, in order; an empty one asserts silence.
    std::vector<std::pair<Earcon, bool>> cues;  // (earcon, as an event cue)
};

TEST_F(Intake, aLiveSessionFollowsItsEventsWithCuesOnlyWhereTheyBelong) {
    // All steps act on one session, so each row depends on those before it. Two open permissions
    // still count as one blocked session, and finishing toolu_1 alone leaves it blocked by
    // toolu_2. Once that is done too, the question still open shows through as needsAnswer, and
    // only its own answer returns the session to aiWorking.
    const std::vector<StepCase> steps = {
        {claudeEvent(CodexHookEvent::sessionStart), WorkflowState::awaitingHumanInput, 0, {}},
        {claudeEvent(CodexHookEvent::userPromptSubmit), WorkflowState::aiWorking, 0, {}},
        {withTool(claudeEvent(CodexHookEvent::permissionRequest), "toolu_1"), WorkflowState::needsPermission, 1,
         {{Earcon::permission, false}}},
        // The same request again brings no new tool id: no second cue.
        {withTool(claudeEvent(CodexHookEvent::permissionRequest), "toolu_1"), WorkflowState::needsPermission, 1, {}},
        {withTool(claudeEvent(CodexHookEvent::permissionRequest), "toolu_2"), WorkflowState::needsPermission, 1,
         {{Earcon::permission, false}}},
        // A question while a permission waits keeps the session blocked.
        {withTool(claudeEvent(CodexHookEvent::preToolUse), "toolu_q", "AskUserQuestion"), WorkflowState::needsPermission,
         1, {{Earcon::question, true}}},
        {withTool(claudeEvent(CodexHookEvent::postToolUse), "toolu_1"), WorkflowState::needsPermission, 1, {}},
        {withTool(claudeEvent(CodexHookEvent::postToolUse), "toolu_2"), WorkflowState::needsAnswer, 0, {}},
        {withTool(claudeEvent(CodexHookEvent::postToolUse), "toolu_q", "AskUserQuestion"), WorkflowState::aiWorking, 0, {}},
        {claudeEvent(CodexHookEvent::stop), WorkflowState::handoffToHuman, 0, {{Earcon::completion, false}}},
        {claudeEvent(CodexHookEvent::sessionEnd), WorkflowState::unknown, 0, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(activity::toRaw(step.envelope.hookEventName)));
        // Makes the comparison below cover this step alone instead of everything heard so far.
        harness.cues.clear();
        controller->handleHookEvent(step.envelope, false);
        EXPECT_EQ(controller->workflowState(), step.state);
        EXPECT_EQ(controller->blockedSessionCount(), step.blocked);
        EXPECT_EQ(harness.cues, step.cues);
        EXPECT_EQ(controller->lastCodexEventDescription().toStdString(),
                  "Claude Code · " + std::string(activity::toRaw(step.envelope.hookEventName)) + " · …abcdef");
    }
    EXPECT_EQ(controller->claudeCodeIntegrationStatus(), QString::fromUtf8("已收到实时事件"));
    EXPECT_TRUE(controller->verifiedTools().contains(terminals::AgentConnectionTool::claudeCLI));
}

TEST_F(Intake, aDuplicateEventIdHasNoEffect) {
    const auto stop = claudeEvent(CodexHookEvent::stop, "event-1", harness.timeline.wall());
    controller->handleHookEvent(claudeEvent(CodexHookEvent::userPromptSubmit, "event-0", harness.timeline.wall() - 1), false);
    controller->handleHookEvent(stop, false);
    ASSERT_EQ(controller->workflowState(), WorkflowState::handoffToHuman);
    // Both calls are needed: the advance makes the debounced save due, and the wait lets the
    // worker finish it. Without them the inode could be missing or about to change.
    harness.timeline.advance(1);
    controller->waitForLedgerWrites();
    const auto written = inodeOf(controller->ledgerPath());
    ASSERT_TRUE(written);

    QSignalSpy described(controller.get(), &AudioController::lastCodexEventDescriptionChanged);
    harness.cues.clear();
    // The id is the one already used by the stop, but the event is a sessionEnd. If it were let
    // through, the state would turn to unknown, so the repeated id alone must be what rejects it.
    controller->handleHookEvent(claudeEvent(CodexHookEvent::sessionEnd, "event-1", harness.timeline.wall()), false);
    harness.timeline.advance(1);
    controller->waitForLedgerWrites();
    EXPECT_EQ(controller->workflowState(), WorkflowState::handoffToHuman);  // the session was not ended
    EXPECT_TRUE(harness.cues.empty());
    EXPECT_EQ(described.count(), 0);
    // The same inode means the file was not replaced, even by one with equal contents.
    EXPECT_EQ(inodeOf(controller->ledgerPath()), written);
}

TEST_F(Intake, eventsAreDroppedWhileClaudeCodeIsNotConnected) {
    // The fixture's own controller is connected, so a second harness with its own home is needed
    // to get one that is not.
    ControllerHarness other;  // a home without the hooks
    const auto unconnected = other.live();
    ASSERT_FALSE(unconnected->claudeCodeIntegrationEnabled());
    unconnected->handleHookEvent(claudeEvent(CodexHookEvent::userPromptSubmit), false);
    EXPECT_TRUE(unconnected->sessionRegistry().sessions().empty());
    EXPECT_EQ(unconnected->lastCodexEventDescription(), QString::fromUtf8("尚未收到事件"));
}

TEST_F(Intake, aPermissionHintWithoutToolIdWarnsButBlocksNothing) {
    controller->handleHookEvent(claudeEvent(CodexHookEvent::userPromptSubmit), false);
    harness.cues.clear();
    // No call was announced before it and it carries no id, so nothing can later tell that this
    // permission was settled. It is reported as a hint with an event cue and does not block the
    // session.
    auto hint = claudeEvent(CodexHookEvent::permissionRequest);
    hint.toolName = "Bash";
    controller->handleHookEvent(hint, false);
    EXPECT_EQ(controller->blockedSessionCount(), 0);
    EXPECT_EQ(controller->claudeHealth(), QString::fromUtf8("授权仅提示 · 无法唯一配对工具调用"));
    EXPECT_EQ(harness.cues, (std::vector<std::pair<Earcon, bool>>{{Earcon::permission, true}}));
}

// Claude Code's own order: the call announced with its id, the permission asked without one.
TEST_F(Intake, aPermissionRequestPairedWithItsAnnouncedCallBlocksUntilTheCallRuns) {
    // All three events carry the same session, tool name and input digest. The request has no id,
    // so these shared values are all it offers for finding the announced call.
    const auto announced = [](CodexHookEvent event, std::optional<std::string> id) {
        auto envelope = claudeEvent(event);
        envelope.toolUseId = std::move(id);
        envelope.toolName = "Bash";
        envelope.toolInputDigest = "digest-of-touch";
        return envelope;
    };
    controller->handleHookEvent(claudeEvent(CodexHookEvent::userPromptSubmit), false);
    controller->handleHookEvent(announced(CodexHookEvent::preToolUse, "toolu_01StandInBash0001"), false);
    // Taken after the announcement, so any change found later comes from the permission request
    // itself.
    const auto healthBefore = controller->claudeHealth();
    harness.cues.clear();

    controller->handleHookEvent(announced(CodexHookEvent::permissionRequest, std::nullopt), false);
    EXPECT_EQ(controller->blockedSessionCount(), 1);
    EXPECT_EQ(controller->workflowState(), WorkflowState::needsPermission);
    EXPECT_EQ(controller->claudeHealth(), healthBefore);  // no "only a hint"
    EXPECT_EQ(harness.cues, (std::vector<std::pair<Earcon, bool>>{{Earcon::permission, false}}));

    // The result names the id from the announcement, not one from the request. It can lift the
    // block only if the request was tied to that call.
    controller->handleHookEvent(announced(CodexHookEvent::postToolUse, "toolu_01StandInBash0001"), false);
    EXPECT_EQ(controller->blockedSessionCount(), 0);
    EXPECT_EQ(controller->workflowState(), WorkflowState::aiWorking);
}

TEST_F(Intake, aReplayedPermissionRequestBlocksQuietlyAndStaysRestored) {
    auto request = withTool(claudeEvent(CodexHookEvent::permissionRequest, spoolId(1), harness.timeline.wall()), "toolu_9");
    // Goes straight into the spool without passing the handler, so the replay is the first to
    // deliver it. Its time is the current fake time, so it is not an old record.
    ASSERT_TRUE(activity::writeSpooledEvent(request, spool()));
    replay();
    EXPECT_EQ(controller->blockedSessionCount(), 1);
    EXPECT_EQ(controller->workflowState(), WorkflowState::needsPermission);
    EXPECT_TRUE(harness.cues.empty());
    EXPECT_TRUE(controller->restoredSessionIDs().contains("session-abcdef"));
    EXPECT_EQ(controller->sessionRecoveryStatus(), QString::fromUtf8("已核对本地事件记录 · 历史提示不重播"));
    // A replayed event never counts as a live confirmation.
    EXPECT_FALSE(controller->verifiedTools().contains(terminals::AgentConnectionTool::claudeCLI));
}

TEST_F(Intake, aToolDecisionHandledLiveIsSpooledAndSkippedByTheReplay) {
    controller->handleHookEvent(withTool(claudeEvent(CodexHookEvent::permissionRequest), "toolu_5"), false);
    ASSERT_EQ(controller->blockedSessionCount(), 1);
    // The decision names the same tool id as the waiting request, and that is what releases the
    // session without a postToolUse event.
    controller->handleToolDecision({"session-abcdef", "accept", "user_temporary", "toolu_5"});
    EXPECT_EQ(controller->blockedSessionCount(), 0);
    EXPECT_EQ(controller->claudeHealth(), QString::fromUtf8("授权接收器就绪 · 已收到决定"));
    // The decision is written to the spool by the worker, so reading the directory before this
    // wait could find it empty.
    controller->waitForLedgerWrites();
    const auto spooled = activity::readSpooledEvents(spool(), harness.timeline.wall(), {});
    ASSERT_EQ(spooled.size(), 1u);
    EXPECT_EQ(spooled[0].hookEventName, CodexHookEvent::toolDecision);

    // Attached after the live handling, so it counts only what the replay does. The record is in
    // the spool during that pass, yet must not be described or mark the session as restored.
    QSignalSpy described(controller.get(), &AudioController::lastCodexEventDescriptionChanged);
    replay();
    EXPECT_EQ(described.count(), 0);
    EXPECT_FALSE(controller->restoredSessionIDs().contains("session-abcdef"));
    EXPECT_NE(controller->sessionRecoveryStatus(), QString::fromUtf8("已核对本地事件记录 · 历史提示不重播"));
}

TEST_F(Intake, aDecisionLeavesAnUnavailableReceiverHealthInPlace) {
    // The receiver reports itself ready from its own thread; under load that report can come after
    // the one this test makes, so the test waits for it first.
    ASSERT_TRUE(waitUntil([&] {
        return controller->claudeHealth() == QString::fromUtf8(connections::ClaudeTelemetryBridge::kReadyText.data(), connections::ClaudeTelemetryBridge::kReadyText.size());
    }));
    controller->receiveClaudeHealth("授权接收器不可用：端口被占用");
    ControllerHarness::settle();
    // A decision normally changes the health text to say that one was received. While the receiver
    // is unavailable that would hide the more important message, so the earlier text has to stay.
    controller->handleToolDecision({"session-abcdef", "reject", "user_reject", "toolu_7"});
    EXPECT_EQ(controller->claudeHealth(), QString::fromUtf8("授权接收器不可用：端口被占用"));
}

TEST_F(Intake, aBurstOfEventsIsWrittenOnce) {
    const auto path = controller->ledgerPath();
    const std::vector<CodexHookEvent> burst = {
        CodexHookEvent::sessionStart, CodexHookEvent::userPromptSubmit, CodexHookEvent::postToolUse,
        CodexHookEvent::postToolUse,  CodexHookEvent::postToolUse,      CodexHookEvent::postToolUse,
        CodexHookEvent::postToolUse,  CodexHookEvent::postToolUse,      CodexHookEvent::postToolUse,
        CodexHookEvent::stop};
    for (const auto event : burst) {
        controller->handleHookEvent(claudeEvent(event), false);
        // Ten events 0.03 s apart take 0.3 s of fake time, which still falls within the debounce.
        harness.timeline.advance(0.03);
    }
    // Waiting first gives the check below its meaning: a missing file then shows that no write was
    // asked for, not that one was still in progress.
    controller->waitForLedgerWrites();
    EXPECT_FALSE(inodeOf(path)) << "written before the burst was over";

    // Lets the one save become due. It holds the state after the last event, so the ledger shows
    // the handoff and none of the steps between.
    harness.timeline.advance(0.35);
    controller->waitForLedgerWrites();
    const auto written = inodeOf(path);
    ASSERT_TRUE(written);
    const auto ledger = activity::decodeLedgerFile(readText(path));
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->entries.at("session-abcdef").session.workflowState, WorkflowState::handoffToHuman);

    // An event that changes nothing in the file leaves it alone.
    controller->handleHookEvent(withTool(claudeEvent(CodexHookEvent::preToolUse), "toolu_3"), false);
    harness.timeline.advance(10);
    controller->waitForLedgerWrites();
    EXPECT_EQ(inodeOf(path), written);
}

TEST_F(Intake, aFailedLedgerWriteIsReportedAndRetried) {
    // A directory at this path makes replacing the file fail without any change of permissions.
    std::filesystem::create_directories(controller->ledgerPath());  // a folder where the file should be
    controller->handleHookEvent(claudeEvent(CodexHookEvent::userPromptSubmit), false);
    harness.timeline.advance(0.4);
    controller->waitForLedgerWrites();
    // The worker has finished by now, but its failure still has to reach the main thread before
    // the status text changes.
    ControllerHarness::settle();
    EXPECT_EQ(controller->sessionRecoveryStatus(), QString::fromUtf8("状态保存失败 · 重启恢复不可用"));

    // Works because the directory is empty. The next event then brings the retry, and its save
    // must succeed although the one before failed.
    std::filesystem::remove(controller->ledgerPath());
    controller->handleHookEvent(claudeEvent(CodexHookEvent::stop), false);
    harness.timeline.advance(0.4);
    controller->waitForLedgerWrites();
    EXPECT_TRUE(std::filesystem::is_regular_file(controller->ledgerPath()));
}

// ---- File work off the main thread -----------------------------------------------------------

TEST_F(Intake, aLiveEventHandsItsFileWritesToTheWorkerInOrder) {
    // The worker is held: the event must be handled all the same, its writes waiting behind.
    struct HeldWorker {
        std::promise<void> promise;
        bool released = false;
        void release() {
            // The exchange makes a second call harmless. Setting the value of a promise twice
            // would throw, and the destructor calls this again after the explicit release.
            if (!std::exchange(released, true)) promise.set_value();
        }
        // If an assertion leaves the test early, the worker is still let go before the fixture
        // destroys the controller that owns it.
        ~HeldWorker() { release(); }
    } worker;
    // The fixture's controller has its worker already, so it is replaced by one whose worker the
    // test can reach.
    controller.reset();
    auto deps = harness.dependencies();
    controller::SerialWorker* fileWorker = nullptr;
    deps.makeFileWorker = [&fileWorker](std::string label) {
        auto made = std::make_unique<controller::SerialWorker>(std::move(label));
        // Only a borrowed pointer: the controller owns the worker, so it may be used only while
        // that controller exists.
        fileWorker = made.get();
        return made;
    };
    controller = std::make_unique<AudioController>(true, false, true, std::move(deps));
    controller->setAssistanceEnabled(true);
    ASSERT_TRUE(fileWorker);
    // The first job blocks until the promise is fulfilled. Jobs run one after another, so every
    // write the event asks for stays behind it.
    fileWorker->submit([held = worker.promise.get_future().share()] { held.wait(); });

    controller->handleHookEvent(withTool(claudeEvent(CodexHookEvent::permissionRequest), "toolu_1"), false);
    // Far enough for the debounced save to be handed over as well, so the missing ledger below is
    // due to the held worker and not to the debounce.
    harness.timeline.advance(0.35);
    EXPECT_EQ(controller->workflowState(), WorkflowState::needsPermission);
    EXPECT_TRUE(controller->verifiedTools().contains(AgentConnectionTool::claudeCLI));
    EXPECT_FALSE(harness.preferences->listValue("verifiedAgentConnections")) << "the preference was written on the main thread";
    EXPECT_FALSE(std::filesystem::exists(controller->ledgerPath())) << "the ledger was written on the main thread";

    // Must come before the wait, which would otherwise never return while the first job is
    // blocked.
    worker.release();
    controller->waitForLedgerWrites();
    EXPECT_EQ(harness.preferences->listValue("verifiedAgentConnections").value_or(nullptr), nlohmann::json::array({"claudeCLI"}));
    const auto ledger = activity::decodeLedgerFile(readText(controller->ledgerPath()));
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->entries.at("session-abcdef").session.workflowState, WorkflowState::needsPermission);
}

TEST_F(Intake, anEventJustBeforeQuittingIsSavedAndRestoredAtTheNextStart) {
    controller->handleHookEvent(withTool(claudeEvent(CodexHookEvent::permissionRequest), "toolu_1"), false);
    harness.timeline.advance(0.1);  // the debounced save is still waiting
    // Destroying the controller has to do two things: make the save that the timer had not reached
    // yet, and let the worker finish writing the preference.
    controller.reset();
    EXPECT_EQ(harness.preferences->listValue("verifiedAgentConnections").value_or(nullptr), nlohmann::json::array({"claudeCLI"}));

    // A second controller on the same home, with no new event. The blocked session, its restored
    // mark and the verified tool can come only from the files just written.
    controller = harness.live();
    EXPECT_EQ(controller->blockedSessionCount(), 1);
    EXPECT_EQ(controller->restoredSessionIDs(), std::set<std::string>{"session-abcdef"});
    EXPECT_TRUE(controller->verifiedTools().contains(AgentConnectionTool::claudeCLI));
}

TEST_F(Intake, aSaveCancelledByRemovingClaudeCodeIsNotMadeAtQuit) {
    const auto path = controller->ledgerPath();
    controller->handleHookEvent(claudeEvent(CodexHookEvent::userPromptSubmit), false);
    // Comes before the debounce has run out, so a save is pending and is dropped. The quit below
    // must not make up for it, unlike the quit in the test before this one.
    controller->setClaudeCodeIntegrationEnabled(false);
    controller.reset();
    EXPECT_FALSE(std::filesystem::exists(path)) << "a ledger written after its records were moved aside";
}

TEST_F(Intake, theFirstCuesOfLiveEventsReadNoSoundFile) {
    controller.reset();
    auto deps = harness.dependencies();
    std::set<std::string> loaded;
    // Notes each name asked for and returns a small buffer in place of a real file: 480 frames at
    // 48000 a second are 10 ms.
    deps.loadSound = [&loaded](std::string_view name, std::string_view) {
        loaded.emplace(name);
        auto buffer = std::make_shared<platform::audio::PCMBuffer>(platform::audio::PCMBuffer::make(48000, 2, 480));
        buffer->frameLength = 480;
        return platform::audio::SharedPCMBuffer(buffer);
    };
    controller = std::make_unique<AudioController>(true, true, true, std::move(deps));
    EXPECT_EQ(loaded, (std::set<std::string>{"completion-cue", "error-cue", "question-cue", "underwater-ambience",
                                             "water-entry", "water-exit", "water-rise"}))
        << "decoded while the controller is built";

    // Forgets the sounds loaded during construction, so any name found at the end was loaded by
    // one of the three events.
    loaded.clear();
    controller->handleHookEvent(withTool(claudeEvent(CodexHookEvent::permissionRequest), "toolu_1"), false);
    controller->handleHookEvent(withTool(claudeEvent(CodexHookEvent::preToolUse), "toolu_q", "AskUserQuestion"), false);
    controller->handleHookEvent(claudeEvent(CodexHookEvent::stop), false);
    EXPECT_EQ(harness.cues, (std::vector<std::pair<Earcon, bool>>{
                                {Earcon::permission, false}, {Earcon::question, true}, {Earcon::completion, false}}));
    EXPECT_TRUE(loaded.empty()) << "a cue decoded its sound on the main thread";
}

// ---- Restored sessions -----------------------------------------------------------------------

struct RestoreCase {
    const char* name;
    WorkflowState state;
    double ageSeconds;
    // False when the first refresh already drops the session; the time below is then not used.
    bool restoredAfterFirstRefresh;
    double expiresAfterSeconds;  // further time until the expiry loop drops it
};

class RestoredSessions : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(RestoredSessions, expireWhenTheirEntryAgesOut) {
    ControllerHarness harness;
    harness.installClaudeHooks();
    activity::ClaudeSessionLedger ledger;
    activity::CodexSessionState session{"restored-1", "/dev/pts/4", GetParam().state, activity::AgentKind::claudeCode};
    // A waiting permission is more than a state: the tool it waits for has to be stored too, since
    // the session is expected to count as blocked again after the restart.
    if (GetParam().state == WorkflowState::needsPermission) session.pendingClaudeTools = std::set<std::string>{"toolu_1"};
    // The entry is dated back from the fake clock, so its age is exact and does not depend on how
    // long the test takes.
    ledger.entries["restored-1"] = {session, harness.timeline.wall() - GetParam().ageSeconds};
    std::filesystem::create_directories(std::filesystem::path(harness.dependencies().ledgerPath).parent_path());
    // The stream is a temporary and closes at the end of the statement, so the whole file is on
    // disk before the controller reads it.
    std::ofstream(harness.dependencies().ledgerPath) << activity::encodeLedgerFile(ledger);

    const auto controller = harness.live();
    EXPECT_EQ(controller->sessionRecoveryStatus(), QString::fromUtf8("恢复 1 个近期会话 · 待新事件确认"));
    // Building the controller restores the session whatever its state; age is first applied here.
    // At 660 s a working session is dropped, while a waiting permission is kept.
    controller->refreshForegroundState(std::nullopt);
    EXPECT_EQ(controller->restoredSessionIDs().contains("restored-1"), GetParam().restoredAfterFirstRefresh);
    if (GetParam().restoredAfterFirstRefresh) {
        EXPECT_EQ(controller->blockedSessionCount(), 1);
        // 660 + 1150 = 1810 s, just past the 1800 s for which a waiting permission is kept.
        harness.timeline.advance(GetParam().expiresAfterSeconds);
        EXPECT_FALSE(controller->restoredSessionIDs().contains("restored-1"));
    }
    EXPECT_EQ(controller->sessionRecoveryStatus(), QString::fromUtf8("历史状态已过期 · 等待新事件确认"));
    // Expiry does not remove the session from the registry. It stays there with an unknown state,
    // and only its restored mark and its block are gone.
    EXPECT_EQ(controller->sessionRegistry().sessions().at("restored-1").workflowState, WorkflowState::unknown);
    EXPECT_EQ(controller->blockedSessionCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RestoredSessions,
    ::testing::Values(RestoreCase{"workingElevenMinutesAgo", WorkflowState::aiWorking, 660, false, 0},
                      // A waiting permission is kept until its entry is 30 minutes old.
                      RestoreCase{"permissionElevenMinutesAgo", WorkflowState::needsPermission, 660, true, 1150}),
    [](const auto& info) { return std::string(info.param.name); });

// The ledger is read on the main thread while the program starts: what is no plain file of ours
// there is a ledger that cannot be read, found so without waiting on it or reading it whole.
TEST(RestoredSessionsUnreadable, aLedgerThatIsNoPlainFileNeitherHoldsUpTheStartNorIsReadWhole) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*place)(const std::string& path);
    };
    for (const auto& [name, place] : {
             // Opening a FIFO for reading normally blocks until a writer appears, so a simple open
             // would stop the start for good.
             Case{"aFifoNoOneWritesTo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
             Case{"aLinkToAnEndlessDevice",
                  [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
         }) {
        SCOPED_TRACE(name);
        ControllerHarness harness;
        harness.installClaudeHooks();
        const auto path = harness.dependencies().ledgerPath;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        place(path);
        // A start still going after five seconds is held up. One stuck opening the FIFO is then let
        // go (a writer that comes and goes gives it an end), so the test fails instead of hanging.
        std::atomic<bool> heldUp = false;
        std::jthread watchdog([&](std::stop_token stop) {
            // 100 waits of 50 ms make up the five seconds. The short steps let a normal run end
            // the watchdog within about 50 ms of the stop request.
            for (int waited = 0; waited < 100 && !stop.stop_requested(); ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (stop.stop_requested()) return;
            heldUp = true;
            struct stat info {};
            // lstat looks at the path itself and does not follow a link, so the case with the
            // device ends here and only a real FIFO is opened.
            if (::lstat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return;
            // Without O_NONBLOCK this open could itself wait for a reader. With it, the open fails
            // when nobody is reading; when it succeeds, closing at once gives the stuck reader an
            // end of file.
            if (const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) ::close(writer);
        });
        const auto controller = harness.live();
        watchdog.request_stop();
        // After the join the flag can no longer change, and the thread has stopped using the path
        // and the flag of this round.
        watchdog.join();
        EXPECT_FALSE(heldUp) << "the start was held up by the ledger";
        EXPECT_EQ(controller->sessionRecoveryStatus(), QString::fromUtf8("状态记录不可读取 · 等待新事件"));
        EXPECT_TRUE(controller->restoredSessionIDs().empty());
    }
}

TEST(RestoredSessionsOff, theLedgerIsNotReadWhileClaudeCodeIsNotConnected) {
    ControllerHarness harness;
    std::filesystem::create_directories(std::filesystem::path(harness.dependencies().ledgerPath).parent_path());
    // Text that cannot be decoded, so an attempt to read it would leave the message about an
    // unreadable record. The empty status shows that no attempt was made.
    std::ofstream(harness.dependencies().ledgerPath) << "not a ledger";
    const auto controller = harness.live();
    EXPECT_EQ(controller->sessionRecoveryStatus(), QString());
    EXPECT_TRUE(controller->restoredSessionIDs().empty());
}
