/*
 * Drives a CursorConnection pass by pass over relay records written as JSON files into a temporary
 * home, and checks the cues, handoffs, states and status sentence that result. Two times must move
 * together: `now`, the wall time in milliseconds that stamps the records and answers nowMs, and
 * `time`, the scheduler that runs the loop; firstPass and pass move them. A typical test calls
 * connected(), runs the first pass, then alternates writing records with further passes.
 * Preferences and hook configuration live in the home, so a second connection made in the same
 * test starts from what the first one left.
 */
#include "app/controller/CursorConnection.h"

#include "tests/app/controller/ControllerTestSupport.h"
#include "tests/common/TemporaryHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quorvin::controller {
namespace {

namespace fs = std::filesystem;
using Tool = terminals::AgentConnectionTool;
using Cue = ConnectionCue;

const std::string kSession = "aaaaaaaaaaaaaaaaaaaaaa01";
const std::string kTurn1 = "111111111111111111111101";
const std::string kTurn2 = "222222222222222222222202";

class CursorDesk : public ::testing::Test {
protected:
    // The installer is handed the path of a real executable, so the script has to exist before
    // make() is called. It can be written here because the members, `helper` among them, are
    // initialised before the constructor's body runs.
    CursorDesk() {
        testing::ensureApplication();
        fs::create_directories(helper.parent_path());
        std::ofstream(helper) << "#!/bin/sh\necho '{}'\n";
        fs::permissions(helper, fs::perms::owner_all);
    }

    std::unique_ptr<CursorConnection> make(bool withInstaller = true) {
        CursorConnection::Dependencies deps;
        deps.makeInstaller = [this, withInstaller]() -> std::optional<connections::EditorEventRelayInstaller> {
            if (!withInstaller) return std::nullopt;
            return connections::EditorEventRelayInstaller(home / ".cursor/hooks.json", support, helper);
        };
        deps.hosts = [this] { return hosts; };
        deps.nowMs = [this] { return now; };
        deps.preferences = platform::PreferenceStore();
        deps.scheduler = time;
        // Running both halves inline means a pass is complete when advance() returns. With
        // deferBackground set the pair is kept instead, so that a test can act between the start
        // of a read and the delivery of its result.
        deps.background = [this](std::function<void()> work, std::function<void()> then) {
            if (deferBackground) {
                deferred.push_back([work = std::move(work), then = std::move(then)] {
                    work();
                    then();
                });
                return;
            }
            work();
            then();
        };
        auto connection = std::make_unique<CursorConnection>(std::move(deps), recorder.callbacks());
        connection->checkCursorRelay();
        return connection;
    }

    // Switched on through the relay installer: "since" is the switch's time.
    std::unique_ptr<CursorConnection> connected() {
        // The checks are EXPECT because ASSERT returns without a value, which a function returning
        // a connection does not allow.
        auto connection = make();
        connection->setCursorIntegrationEnabled(true);
        EXPECT_TRUE(connection->cursorIntegrationEnabled());
        EXPECT_TRUE(connection->journalRunning());
        return connection;
    }

    // `at` is in milliseconds, on the same scale as `now`. The running number gives each record a
    // file of its own (F1.json, F2.json), so a later record does not overwrite an earlier one.
    void record(const std::string& event, std::int32_t pid, double at, const std::string& turn = kTurn1,
                std::optional<std::string> status = std::nullopt, const std::string& session = kSession) {
        nlohmann::json object{{"schema", 1}, {"event", event}, {"session", session}, {"turn", turn},
                              {"observedAt", at}, {"hostPID", pid}, {"status", nullptr}};
        if (status) object["status"] = *status;
        fs::create_directories(support / "events");
        std::ofstream(support / "events" / ("F" + std::to_string(++files) + ".json")) << object.dump();
    }

    // The loop's first pass, read 1 s after the switch so that records written just after it lie in
    // the past; then one pass every `seconds`.
    void firstPass() {
        // A record stamped now + 1 at the switch is 999 ms old when this pass reads it. advance(0)
        // runs what is already due without moving the scheduler on.
        now += 1000;
        time->advance(0);
    }
    void pass(double seconds = 1) {
        now += seconds * 1000;
        time->advance(seconds);
    }

    // `home` has to stay ahead of `helper` and `support`: members are initialised in the order
    // they are declared, and both paths are built from it.
    testing::TemporaryHome home;
    fs::path helper = home / "bundle/EditorEventRelay";
    fs::path support = home / "support/EditorEventRelays";
    std::shared_ptr<testing::ManualClock> time = std::make_shared<testing::ManualClock>();
    testing::ControllerRecorder recorder;
    double now = 1'800'000'000'000.0;
    // Both launches lie 100,000,000,000 ms, about three years, before `now`, so records stamped
    // around `now` come after the start of their host.
    connections::CursorEventJournal::Hosts hosts{{4100, 1'700'000'000'000.0}, {4200, 1'700'000'000'000.0}};
    int files = 0;
    bool deferBackground = false;
    std::vector<std::function<void()>> deferred;
};

// The first pass finds prompt and stop together. They still prove that events arrive, so Cursor
// becomes verified and the status says so, but the finished turn gives neither a cue nor a
// handoff.
TEST_F(CursorDesk, turnFinishedBeforeTheFirstPassIsNeverAnnounced) {
    auto connection = connected();
    record("beforeSubmitPrompt", 4100, now + 1);
    record("stop", 4100, now + 2, kTurn1, "completed");
    firstPass();
    pass();
    pass();
    EXPECT_TRUE(recorder.cues.empty());
    EXPECT_TRUE(connection->cursorHandoffs().empty());
    EXPECT_TRUE(recorder.verified.contains(Tool::cursor));
    EXPECT_EQ(connection->cursorIntegrationStatus(), "已收到 Cursor 事件 · 当前无工作任务");
}

TEST_F(CursorDesk, finishedTurnsAreAnnouncedOnceAndANewPromptWithdrawsTheHandoff) {
    auto connection = connected();
    firstPass();
    record("beforeSubmitPrompt", 4100, now + 1);
    pass();
    EXPECT_EQ(connection->cursorIntegrationStatus(), "Cursor 工作中 · 事件推断");
    record("stop", 4100, now, kTurn1, "error");
    pass();
    // The second pass finds no new record; the single cue expected below shows that the finished
    // turn is not announced again.
    pass();
    EXPECT_EQ(recorder.cues, std::vector<Cue>{Cue::error});
    const std::string key = "cursor:4100:" + kSession;
    EXPECT_EQ(connection->cursorHandoffs(), (std::map<std::string, std::string>{{key, kTurn1}}));

    record("beforeSubmitPrompt", 4100, now + 1, kTurn2);
    pass();
    EXPECT_TRUE(connection->cursorHandoffs().empty());
    // With the switch at S, the passes have brought `now` to S + 5000, so this stop is stamped S.
    // That is 4001 ms before its own turn's prompt, and 6 s old when the next pass reads it.
    record("stop", 4100, now - 5000, kTurn2, "completed");  // reaches the folder 5 s late
    pass();
    EXPECT_EQ(recorder.cues, std::vector<Cue>{Cue::error});
}

TEST_F(CursorDesk, recordsOutsideTheConnectionsTimeOrItsHostsAreDropped) {
    auto connection = connected();
    hosts[4300] = now + 500;  // launched after the record below: its process id was reused
    record("beforeSubmitPrompt", 4100, now - 1);                 // before the switch
    record("beforeSubmitPrompt", 4300, now + 100, kTurn2);       // before its host started
    record("beforeSubmitPrompt", 4999, now + 100, kTurn2);       // not a running Cursor
    // The last two records share session and turn and differ only in the host. Both survive as
    // separate states, because the process id is part of the key.
    record("beforeSubmitPrompt", 4100, now + 100, kTurn1, std::nullopt, "bbbbbbbbbbbbbbbbbbbbbb02");
    record("beforeSubmitPrompt", 4200, now + 100, kTurn1, std::nullopt, "bbbbbbbbbbbbbbbbbbbbbb02");
    firstPass();
    std::vector<std::string> keys;
    for (const auto& state : connection->cursorStates()) keys.push_back(state.session);
    EXPECT_EQ(keys, (std::vector<std::string>{"cursor:4100:bbbbbbbbbbbbbbbbbbbbbb02",
                                              "cursor:4200:bbbbbbbbbbbbbbbbbbbbbb02"}));
}

TEST_F(CursorDesk, quietPassesSettleTheStatusAndTheFirstEmptyPassLeavesTheSoundAlone) {
    auto connection = connected();
    // The switch may ask for recomputes of its own, so the passes are counted from here: none for
    // the first, one for each of the two after it.
    const int afterSwitch = recorder.recomputes;
    int statusChanges = 0;
    QObject::connect(connection.get(), &CursorConnection::cursorIntegrationStatusChanged, [&] { ++statusChanges; });
    firstPass();
    EXPECT_EQ(recorder.recomputes, afterSwitch);
    pass();
    pass();
    EXPECT_EQ(recorder.recomputes, afterSwitch + 2);
    EXPECT_EQ(connection->cursorIntegrationStatus(), "已配置 · 等待新的 Cursor 任务");
    EXPECT_EQ(statusChanges, 0);
}

TEST_F(CursorDesk, switchingOffDuringARead) {
    auto connection = connected();
    record("beforeSubmitPrompt", 4100, now + 1);
    // Set only after connected(), so that what is held back is the read of the first pass and not
    // the work of switching on.
    deferBackground = true;
    firstPass();
    ASSERT_EQ(deferred.size(), 1u);
    connection->setCursorIntegrationEnabled(false);
    // The read ends after the switch-off. Its result must be dropped, otherwise the prompt it
    // found would bring back a working state on a connection that is off.
    deferred[0]();
    EXPECT_TRUE(connection->cursorStates().empty());
    EXPECT_EQ(connection->cursorIntegrationStatus(), "未连接");
    EXPECT_FALSE(connection->journalRunning());
    EXPECT_EQ(platform::PreferenceStore().boolValue("cursorConnectionRemoved"), true);
}

// With no installer there is nothing to remove or set up, so neither direction may write the
// removal flag; a flag left behind would be read by a later start.
TEST_F(CursorDesk, removalWithoutAnInstallerChangesNothing) {
    auto connection = make(/*withInstaller=*/false);
    connection->setCursorIntegrationEnabled(false);
    connection->setCursorIntegrationEnabled(true);
    EXPECT_FALSE(platform::PreferenceStore().contains("cursorConnectionRemoved"));
    EXPECT_EQ(connection->cursorIntegrationStatus(), "未连接");
}

TEST_F(CursorDesk, removedFlagWithTheRelayStillConfiguredShowsTheUnfinishedRemoval) {
    // Destroying the connection does not switch it off, so the hook configuration stays in the
    // home. Setting the flag by hand then gives the state of a removal that stopped halfway.
    connected().reset();
    platform::PreferenceStore().setBool("cursorConnectionRemoved", true);
    auto connection = make();
    EXPECT_FALSE(connection->cursorIntegrationEnabled());
    EXPECT_FALSE(connection->journalRunning());
    EXPECT_EQ(connection->cursorSetupIssue(), "移除未完成：接入已停止，请重试清理 Cursor Hook 配置。");
}

TEST_F(CursorDesk, hostNotFoundTouchesNoFile) {
    // An empty host makes the recorder's resolveHost answer that Cursor was not found. Switching
    // on must give up before the installer writes its hooks file.
    recorder.host.reset();
    auto connection = make();
    connection->setCursorIntegrationEnabled(true);
    EXPECT_FALSE(fs::exists(home / ".cursor/hooks.json"));
    EXPECT_FALSE(connection->cursorIntegrationEnabled());
}

}  // namespace
}  // namespace quorvin::controller
