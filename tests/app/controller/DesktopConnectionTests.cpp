/*
 * Drives a DesktopConnection through restore, switching, removal, reload tracking, health checks
 * and journal passes with every outside dependency replaced by a lambda over fixture fields. A
 * test sets files and preferences first, then builds the connection and restores it, since
 * restoring is what reads them; after that it changes a field, moves the clock or feeds events,
 * and reads the accessors and the recorder. Background work runs inline unless a test holds it
 * back, which makes the order of worker and main thread steps a thing the test decides. Removal
 * and page opening are coroutines, so those tests wait for a condition.
 */
#include "app/controller/DesktopConnection.h"
#include "app/language/FailureText.h"
#include "app/support/FileOperationFaults.h"

#include "tests/app/controller/ControllerTestSupport.h"
#include "tests/common/TemporaryHome.h"

#include <QCoroTask>
#include <cerrno>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace quorvin::controller {
namespace {

namespace fs = std::filesystem;
using activity::DesktopExperimentEvent;
using Tool = terminals::AgentConnectionTool;
using Cue = ConnectionCue;
using State = handoff::GlobalHandoffPolicy::State;

// Milliseconds on the scale of `nowMs`. Other times are offsets from it: with `now` at kStart +
// 10'000, an event at `now - 1000` lies at kStart + 9000, inside a connection switched on at
// kStart.
constexpr double kStart = 1'800'000'000'000.0;
// The tail matters as well as the uniqueness: the label test expects the last six characters of
// this id, "aaaa01".
const std::string kSessionA = "aaaaaaaaaaaaaaaaaaaaaa01";
const std::string kSessionB = "bbbbbbbbbbbbbbbbbbbbbb02";
const std::string kTurn1 = "111111111111111111111101";
const std::string kTurn2 = "222222222222222222222202";

// Replaces an earlier file of the same name. The stream is a temporary, so it is flushed and
// closed when the statement ends and the connection can read the whole text right after.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Parsing without exceptions turns a missing or malformed file into a discarded value, so a
// comparison with the expected object fails as an ordinary expectation instead of throwing.
nlohmann::json readJson(const fs::path& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in, nullptr, false);
}

class DesktopDesk : public ::testing::Test {
protected:
    DesktopDesk() { testing::ensureApplication(); }
    // The fault is set through a free function and outlives the fixture unless it is cleared.
    // Clearing it here also covers a test that leaves early through an ASSERT.
    ~DesktopDesk() override { support::setFileOperationFault({}); }

    // Looking up `path` fails with `error` until the test ends (tests run as root: no mode refuses).
    static void refuseExamining(const fs::path& path, int error) {
        // The path is captured as a copy because the hook outlives this call. The match is on the
        // exact string and on `examine` alone: a file below a refused folder can still be looked
        // up, and 0 lets an operation through.
        support::setFileOperationFault([path = path.string(), error](support::FileOperation operation,
                                                                     const std::string& asked) {
            return operation == support::FileOperation::examine && asked == path ? error : 0;
        });
    }

    // Builds an equal installer at each call, so a test can ask for `pluginDirectory()` and get
    // the very folder the connection under test looks at.
    connections::DesktopPluginInstaller installer() const {
        return {home.path(), home / "bundle/DesktopPlugin", home / "bundle/DesktopHook", home / "support"};
    }
    // Lies under the last path handed to the installer. Tests that go through the journal loop put
    // their event files in an `events` folder beside it.
    fs::path controlFile() const { return home / "support/DesktopPluginValidation/control.json"; }

    // The lambdas capture `this`, so the connection must not outlive the fixture; tests keep it in
    // a local pointer, which is gone before the fixture is. With `live` false no preference store
    // is handed over, which makes the preview instance.
    std::unique_ptr<DesktopConnection> make(bool live = true) {
        DesktopConnection::Dependencies deps(installer());
        // An empty `client` plays an application that is not installed. This is separate from an
        // empty `clientLaunch`, which plays one that is installed but not running.
        deps.locateHost = [this](auto tool, auto) -> terminals::AgentHostLocator::Result {
            if (client) return *client;
            return terminals::AgentHostLocator::Issue::missing(tool);
        };
        deps.hostLaunchDate = [this](const std::string&) { return clientLaunch; };
        // Takes its arguments by value, so the coroutine owns copies that stay valid if it is
        // resumed after the caller's own strings are gone.
        deps.openPluginPage = [this](std::string page, std::string) -> QCoro::Task<bool> {
            pages.push_back(page);
            co_return true;
        };
        // The count goes up before the failure is raised, so a failed attempt counts too. The
        // `co_return` makes this a coroutine: the exception is kept in the task and comes out
        // where the task is awaited, not at the call.
        deps.removeFromClient = [this](const connections::DesktopPluginInstaller&,
                                       std::optional<std::string>) -> QCoro::Task<void> {
            ++removals;
            if (removalFailure) throw language::SentenceError(*removalFailure);
            co_return;
        };
        // Counts each question, even one about an unknown process id, so tests can prove how often
        // a pass asks. An empty answer means the id belongs to no desktop client.
        deps.desktopClientLaunch = [this](std::int32_t pid) -> std::optional<double> {
            ++launchLookups[pid];
            const auto found = clients.find(pid);
            return found == clients.end() ? std::nullopt : std::optional<double>(found->second);
        };
        deps.hostIsAlive = [](std::int32_t) { return true; };
        deps.nowMs = [this] { return now; };
        // Tests look at the same keys through stores they construct themselves, so what the
        // connection saves must be visible outside its own store object.
        if (live) deps.preferences = platform::PreferenceStore();
        deps.scheduler = time;
        // Inline by default, so a result is in place when the triggering call returns. The flag is
        // read when work is handed over: setting it later does not hold back what has already run,
        // and clearing it does not release what is queued.
        deps.background = [this](std::function<void()> work, std::function<void()> then) {
            if (deferBackground) {
                deferred.push_back({std::move(work), std::move(then)});
            } else {
                work();
                then();
            }
        };
        return std::make_unique<DesktopConnection>(std::move(deps), recorder.callbacks());
    }

    // A connection switched on from a control file, its journal started but not yet passed.
    std::unique_ptr<DesktopConnection> switchedOn(double since = kStart) {
        // The file has to be there before the restore, which takes both the switch and `since`
        // from it. Events observed before `since` will not count.
        writeText(controlFile(), nlohmann::json{{"enabled", true}, {"since", since}}.dump());
        auto connection = make();
        connection->restoreDesktopConnectionState();
        EXPECT_TRUE(connection->journalRunning());
        return connection;
    }

    // Leaves `call` unset; a test that needs a question token fills it in afterwards. `at` is in
    // milliseconds, on the scale of `now`.
    static DesktopExperimentEvent event(std::string name, const std::string& session, const std::string& turn,
                                        std::optional<std::int32_t> pid, double at) {
        DesktopExperimentEvent e;
        e.origin = "desktop_candidate";
        e.event = std::move(name);
        e.session = session;
        e.turn = turn;
        e.hostPid = pid;
        e.observedAt = at;
        return e;
    }

    // Declared first, so it is destroyed last, after the other members that may refer to paths in
    // it.
    testing::TemporaryHome home;
    // Shared with the connection as its scheduler. It is advanced in seconds and knows nothing of
    // `now`, which counts milliseconds: running the next cycle does not age an event, and raising
    // `now` runs no cycle.
    std::shared_ptr<testing::ManualClock> time = std::make_shared<testing::ManualClock>();
    testing::ControllerRecorder recorder;
    double now = kStart + 10'000;
    std::optional<std::string> client = "/opt/ChatGPT.app";
    // Launch of the located client, which decides whether a restart is still needed. `clients`
    // answers the other question, the launch of one process id, so a relaunch seen by both needs
    // both changed.
    std::optional<double> clientLaunch;
    // Process 812 launched a minute before kStart, so the events the tests give it fall within its
    // lifetime. An id left out of the map is no desktop client.
    std::map<std::int32_t, double> clients{{812, kStart - 60'000}};
    std::map<std::int32_t, int> launchLookups;  // desktop client lookups per process id
    std::optional<std::string> removalFailure;
    int removals = 0;
    std::vector<std::string> pages;
    // Background work held back, to be run whole or in its two halves.
    struct Deferred {
        std::function<void()> work;  // the pool thread's part
        std::function<void()> then;  // the main thread's part
        // Keeps the order of the inline path, work before then. Tests about threads call the
        // halves themselves to look at the state in between.
        void operator()() const {
            work();
            then();
        }
    };
    bool deferBackground = false;
    // Entries stay after they are run, so sizes and indexes count everything handed over since the
    // flag was set.
    std::vector<Deferred> deferred;
};

// --- start ----------------------------------------------------------------------------------------

struct RestoreCase {
    const char* name;
    // Raw text, not JSON, so that a row can hold a file that does not parse.
    std::optional<std::string> control;  // none: no control file
    bool removalPending;
    bool enabled;
    // Compared as a whole: an empty value demands that no issue is reported, it does not skip the
    // check.
    std::optional<std::string> issue;
};

class DesktopRestore : public DesktopDesk, public ::testing::WithParamInterface<RestoreCase> {};

// The journal must run exactly when the restored switch is on. No row creates the plugin folder,
// so the connection counts as unprepared even where the control file says enabled.
TEST_P(DesktopRestore, readsTheControlFileAndTheUnfinishedRemoval) {
    const auto& c = GetParam();
    if (c.control) writeText(controlFile(), *c.control);
    // Must be stored before the restore, which is where an unfinished removal is picked up.
    if (c.removalPending) platform::PreferenceStore().setBool("desktopRemovalPending", true);
    auto connection = make();
    connection->restoreDesktopConnectionState();
    EXPECT_EQ(connection->desktopExperimentEnabled(), c.enabled);
    EXPECT_EQ(connection->desktopSetupIssue(), c.issue);
    EXPECT_EQ(connection->journalRunning(), c.enabled);
    EXPECT_FALSE(connection->desktopConnectionPrepared());
    // The start publishes no status of its own; the first journal pass replaces it.
    EXPECT_EQ(connection->desktopExperimentStatus(), "桌面聚合实验未开启");
}

// The rows separate three outcomes. A missing file is a plain off without an issue, while a file
// that does not parse, or whose `enabled` is the text "true" instead of a boolean, is off with
// one. A pending removal wins over a control file that says enabled. Row names become test names,
// so they keep to letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, DesktopRestore,
    ::testing::Values(
        RestoreCase{"nothing", std::nullopt, false, false, std::nullopt},
        RestoreCase{"enabledWithoutSince", R"({"enabled": true})", false, true, std::nullopt},
        RestoreCase{"enabledAsText", R"({"enabled": "true", "since": 1})", false, false,
                    "未找到有效桌面插件配置 · 请重新安装桌面连接插件"},
        RestoreCase{"notJson", "{", false, false, "未找到有效桌面插件配置 · 请重新安装桌面连接插件"},
        RestoreCase{"removalPending", R"({"enabled": true, "since": 1})", true, false,
                    "移除未完成：接入已停止，请重试移除以确认客户端卸载。"}),
    [](const auto& info) { return std::string(info.param.name); });

// A look at start that fails is neither presence nor absence: the refusal is named as the setup
// issue and what it was about stays as it was, while the other look is still taken.
TEST_F(DesktopDesk, aLookThatFailsAtStartIsNamedInsteadOfTakenForAbsence) {
    struct Case {
        const char* what;
        fs::path refused;
        bool prepared;
        bool enabled;
        std::string issue;
    };
    // Both things exist for the whole test, so an answer of "not there" could come from nothing
    // but the refused look.
    fs::create_directories(installer().pluginDirectory());
    writeText(controlFile(), R"({"enabled": true, "since": 1})");
    const Case cases[] = {
        {"the plugin folder", installer().pluginDirectory(), false, true,
         "无法查看 ~/plugins/velmoraine-desktop-connection：没有权限查看它所在的文件夹。"},
        {"the control file", controlFile(), true, false,
         "无法查看 ~/support/DesktopPluginValidation/control.json：没有权限查看它所在的文件夹。"},
    };
    // The two rows mirror each other: with the folder refused the switch is still restored as on,
    // and with the control file refused the folder still counts as prepared. Each row starts a new
    // connection, so no issue carries over from the row before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        refuseExamining(c.refused, EACCES);
        auto connection = make();
        connection->restoreDesktopConnectionState();
        // Lifted before the expectations, so what they read is what the restore remembered and the
        // next row begins without a fault.
        support::setFileOperationFault({});
        EXPECT_EQ(connection->desktopConnectionPrepared(), c.prepared);
        EXPECT_EQ(connection->desktopExperimentEnabled(), c.enabled);
        EXPECT_EQ(connection->desktopSetupIssue(), c.issue);
    }
}

TEST_F(DesktopDesk, controlFileWithoutSinceCountsEventsFromTheStart) {
    writeText(controlFile(), R"({"enabled": true})");
    auto connection = make();
    connection->restoreDesktopConnectionState();
    // An exact comparison works because `now` stands still until a test moves it.
    EXPECT_EQ(connection->desktopExperimentSince(), now);
}

// --- the switch -----------------------------------------------------------------------------------

TEST_F(DesktopDesk, switchingOnWritesTheControlFileAndUnverifiesOnlyFromOff) {
    writeText(controlFile(), R"({"enabled": false, "since": 1})");
    auto connection = make();
    connection->restoreDesktopConnectionState();
    // Put in by hand, as if an earlier connection had been verified, to see whether switching on
    // takes it out.
    recorder.verified.insert(Tool::codexDesktop);

    connection->setDesktopExperimentEnabled(true);
    // Compares the whole object: the old `since` of 1 must give way to the current time, and no
    // other key may appear.
    EXPECT_EQ(readJson(controlFile()), (nlohmann::json{{"enabled", true}, {"since", now}}));
    EXPECT_FALSE(recorder.verified.contains(Tool::codexDesktop));
    EXPECT_EQ(connection->desktopExperimentStatus(), "插件已启用 · 等待桌面事件");
    EXPECT_TRUE(connection->journalRunning());

    // The second call finds the switch already on. It still moves `since`, here 5 ms later, but
    // leaves the verification alone because the connection was never off in between.
    recorder.verified.insert(Tool::codexDesktop);
    now += 5;
    connection->setDesktopExperimentEnabled(true);
    EXPECT_EQ(readJson(controlFile())["since"], now);
    EXPECT_TRUE(recorder.verified.contains(Tool::codexDesktop));
}

TEST_F(DesktopDesk, switchWithoutControlFileAndFailedWriteChangeNothingButTheTexts) {
    auto connection = make();
    // Without a control file there is nothing to switch: the status says the plugin is not
    // installed, and no file is expected to appear.
    connection->setDesktopExperimentEnabled(true);
    EXPECT_FALSE(connection->desktopExperimentEnabled());
    EXPECT_EQ(connection->desktopExperimentStatus(), "尚未安装桌面连接插件");

    fs::create_directories(controlFile());  // a folder in its place: the atomic rename fails
    connection->setDesktopExperimentEnabled(true);
    EXPECT_FALSE(connection->desktopExperimentEnabled());
    EXPECT_FALSE(connection->journalRunning());
    ASSERT_TRUE(connection->desktopSetupIssue());
    // The fixed beginning is enough here, as the rest describes the particular write failure.
    EXPECT_TRUE(connection->desktopSetupIssue()->starts_with("实验设置失败："));
    EXPECT_EQ(connection->desktopExperimentStatus(), *connection->desktopSetupIssue());
}

// A control file the switch cannot look up is not a plugin never installed: the refusal is named,
// and the switch, the journal and the file stay as they were.
TEST_F(DesktopDesk, switchThatCannotLookUpTheControlFileNamesItAndChangesNothing) {
    auto connection = switchedOn();
    const auto before = readJson(controlFile());
    refuseExamining(controlFile(), EACCES);
    // Asks for off while the connection is on, so a switch that changed its own state before
    // looking at the file would show up below.
    connection->setDesktopExperimentEnabled(false);
    EXPECT_EQ(connection->desktopExperimentStatus(),
              "实验设置失败：无法查看 ~/support/DesktopPluginValidation/control.json：没有权限查看它所在的文件夹。");
    EXPECT_EQ(connection->desktopSetupIssue(), connection->desktopExperimentStatus());
    EXPECT_TRUE(connection->desktopExperimentEnabled());
    EXPECT_TRUE(connection->journalRunning());
    // `readJson` opens the file directly and does not pass through the fault hook, so it can read
    // the file while the refusal is still in force.
    EXPECT_EQ(readJson(controlFile()), before);
}

// --- removal --------------------------------------------------------------------------------------

TEST_F(DesktopDesk, completedRemovalClearsThePendingFlagAndTheVerificationTime) {
    auto connection = switchedOn();
    // Stored after the restore, so that the removal has a value to delete.
    platform::PreferenceStore().setNumber("desktopPluginVerificationSince", 5);
    recorder.verified.insert(Tool::codexDesktop);
    connection->removeDesktopConnection();
    // The removal is a coroutine, and the call may return before it is finished. The checks below
    // need its final state, so the test stops here if that is never reached.
    ASSERT_TRUE(testing::waitUntil([&] { return !connection->desktopRemovalInProgress(); }));
    EXPECT_EQ(removals, 1);
    // The control file is kept and says off; a completed removal does not delete it.
    EXPECT_EQ(readJson(controlFile())["enabled"], false);
    EXPECT_FALSE(connection->journalRunning());
    EXPECT_FALSE(recorder.verified.contains(Tool::codexDesktop));
    EXPECT_EQ(platform::PreferenceStore().boolValue("desktopRemovalPending"), false);
    EXPECT_FALSE(platform::PreferenceStore().contains("desktopPluginVerificationSince"));
    EXPECT_EQ(connection->desktopSetupIssue(), std::nullopt);
    EXPECT_EQ(connection->desktopExperimentStatus(), "已移除连接；重启桌面客户端后清除已加载的插件。");
}

TEST_F(DesktopDesk, failedRemovalKeepsThePendingFlagAndBlocksUpdateAndRetry) {
    auto connection = switchedOn();
    removalFailure = "客户端仍报告插件已安装；请在客户端移除后重试。";
    connection->removeDesktopConnection();
    ASSERT_TRUE(testing::waitUntil([&] { return !connection->desktopRemovalInProgress(); }));
    EXPECT_EQ(connection->desktopSetupIssue(), "移除未完成：" + *removalFailure);
    EXPECT_EQ(platform::PreferenceStore().boolValue("desktopRemovalPending"), true);
    // Switching off does not depend on the client: the connection is off although the client's
    // part of the removal failed.
    EXPECT_FALSE(connection->desktopExperimentEnabled());
    EXPECT_FALSE(desktopPluginUpdateAllowed(connection->facts()));
}

TEST_F(DesktopDesk, removalWhoseSwitchOffCannotBeWrittenEndsUnfinishedWithThatText) {
    auto connection = switchedOn();
    // A folder now stands where the file was, after the journal has already started, so the write
    // that should switch the connection off is what fails.
    fs::remove(controlFile());
    fs::create_directories(controlFile());
    connection->removeDesktopConnection();
    ASSERT_TRUE(testing::waitUntil([&] { return !connection->desktopRemovalInProgress(); }));
    ASSERT_TRUE(connection->desktopSetupIssue());
    // Two prefixes are nested: the removal's own one stands before the text the failed switch
    // produced.
    EXPECT_TRUE(connection->desktopSetupIssue()->starts_with("移除未完成：实验设置失败："));
    EXPECT_EQ(platform::PreferenceStore().boolValue("desktopRemovalPending"), true);

    // The retry finds nothing of ours left (the plugin's folder, control file and all, moved aside):
    // the earlier failed write no longer speaks for the hook program, and the removal is complete.
    fs::remove_all(controlFile());
    connection->removeDesktopConnection();
    ASSERT_TRUE(testing::waitUntil([&] { return !connection->desktopRemovalInProgress(); }));
    EXPECT_EQ(connection->desktopSetupIssue(), std::nullopt);
    EXPECT_EQ(platform::PreferenceStore().boolValue("desktopRemovalPending"), false);
    EXPECT_EQ(connection->desktopExperimentStatus(), "已移除连接；重启桌面客户端后清除已加载的插件。");
}

TEST_F(DesktopDesk, previewInstancePersistsNothing) {
    writeText(controlFile(), R"({"enabled": true, "since": 1})");
    // The removal still runs to its end without a store; what must be missing is the flag a live
    // connection would have left behind.
    auto connection = make(/*live=*/false);
    connection->restoreDesktopConnectionState();
    connection->removeDesktopConnection();
    ASSERT_TRUE(testing::waitUntil([&] { return !connection->desktopRemovalInProgress(); }));
    EXPECT_FALSE(platform::PreferenceStore().contains("desktopRemovalPending"));
}

// --- restart tracking and the page -----------------------------------------------------------------

TEST_F(DesktopDesk, reloadFollowsTheClientsLaunchAgainstTheVerificationTime) {
    platform::PreferenceStore().setNumber("desktopPluginVerificationSince", kStart);
    fs::create_directories(installer().pluginDirectory());
    auto connection = make();
    // One millisecond before the verification time: the running client was launched before the
    // plugin state in question, so it has to be restarted.
    clientLaunch = kStart - 1;
    connection->restoreDesktopConnectionState();
    EXPECT_EQ(connection->desktopPluginReload(), DesktopConnection::Reload::restartRequired);
    // A client that is not running asks for no restart, yet the wait for a relaunch is kept until
    // a launch after the verification time is seen.
    clientLaunch.reset();
    connection->refreshDesktopPluginReload();
    EXPECT_EQ(connection->desktopPluginReload(), DesktopConnection::Reload::none);
    EXPECT_TRUE(connection->desktopAwaitingRelaunchAt());
    // One millisecond after the verification time is enough to count as restarted, and this ends
    // the wait.
    clientLaunch = kStart + 1;
    connection->refreshDesktopPluginReload();
    EXPECT_EQ(connection->desktopPluginReload(), DesktopConnection::Reload::restarted);
    EXPECT_FALSE(connection->desktopAwaitingRelaunchAt());
}

// Finding the client's launch scans every process, so it runs in the background; an answer that a
// later lookup overtook is dropped.
TEST_F(DesktopDesk, relaunchLookupRunsInTheBackgroundAndOnlyTheLatestAnswerCounts) {
    platform::PreferenceStore().setNumber("desktopPluginVerificationSince", kStart);
    fs::create_directories(installer().pluginDirectory());
    auto connection = make();
    // Set before the restore, so that its launch lookup is queued and the state stays at `none`
    // until the entry is run.
    deferBackground = true;
    clientLaunch = kStart - 1;
    connection->restoreDesktopConnectionState();
    EXPECT_EQ(connection->desktopPluginReload(), DesktopConnection::Reload::none);
    ASSERT_EQ(deferred.size(), 1u);
    deferred[0]();
    EXPECT_EQ(connection->desktopPluginReload(), DesktopConnection::Reload::restartRequired);

    // Two lookups are now under way, entries 1 and 2. The launch is read when an entry runs, so
    // the test can give each a different answer.
    connection->refreshDesktopPluginReload();
    connection->refreshDesktopPluginReload();
    ASSERT_EQ(deferred.size(), 3u);
    clientLaunch = kStart + 1;
    // The later lookup finishes first and finds the relaunch. Entry 1 then finds a launch before
    // kStart, which would mean `restartRequired` if it were applied, so the unchanged state shows
    // that it was dropped.
    deferred[2]();
    EXPECT_EQ(connection->desktopPluginReload(), DesktopConnection::Reload::restarted);
    clientLaunch = kStart - 1;
    deferred[1]();
    EXPECT_EQ(connection->desktopPluginReload(), DesktopConnection::Reload::restarted);
    EXPECT_FALSE(connection->desktopAwaitingRelaunchAt());
}

// The journal cycle reads the client's launch with the events, and its pass sees the relaunch
// before it decides whether the events verify the connection.
TEST_F(DesktopDesk, journalCycleSeesTheRelaunchBeforeItVerifies) {
    platform::PreferenceStore().setNumber("desktopPluginVerificationSince", kStart);
    fs::create_directories(installer().pluginDirectory());
    clientLaunch = kStart - 1;
    auto connection = switchedOn();
    ASSERT_EQ(connection->desktopPluginReload(), DesktopConnection::Reload::restartRequired);
    // Observed at kStart + 9000, after the relaunch at kStart + 1 set below, so the event can
    // belong to the new process.
    const auto prompt = event("UserPromptSubmit", kSessionA, kTurn1, 812, now - 1000);
    writeText(controlFile().parent_path() / "events/prompt.json", activity::toJson(prompt).dump());
    // Both sources move to the same launch: this one answers for the event's process id, the next
    // one for the located client.
    clients[812] = kStart + 1;
    clientLaunch = kStart + 1;
    // Advancing by zero runs what is already due, here the first journal cycle. The event file has
    // to be written before this.
    time->advance(0);
    EXPECT_EQ(connection->desktopPluginReload(), DesktopConnection::Reload::restarted);
    EXPECT_TRUE(recorder.verified.contains(Tool::codexDesktop));
    EXPECT_FALSE(connection->desktopAwaitingRelaunchAt());
}

TEST_F(DesktopDesk, pluginPageCarriesTheCataloguePathOrReportsAMissingClient) {
    auto connection = make();
    connection->openDesktopPluginPage();
    ASSERT_TRUE(testing::waitUntil([&] { return !pages.empty(); }));
    EXPECT_EQ(pages[0], "codex://plugins/velmoraine-desktop-connection?marketplacePath=" +
                            (home / ".agents/plugins/marketplace.json").string());
    // With no client to be found the issue is set before the call returns, so there is nothing to
    // wait for.
    client.reset();
    connection->openDesktopPluginPage();
    EXPECT_EQ(connection->desktopOpenIssue(), "未能打开 Codex 插件页，请检查桌面应用后重试。");
}

// --- the health check -----------------------------------------------------------------------------

TEST_F(DesktopDesk, healthResultThatStartedBeforeARemovalIsDropped) {
    // Switched off, so no journal loop runs and the queued entries counted below are health checks
    // alone.
    writeText(controlFile(), R"({"enabled": false, "since": 1})");
    auto connection = make();
    connection->restoreDesktopConnectionState();
    // Set after the restore, so that work started by it runs inline and does not take up the first
    // entry.
    deferBackground = true;
    connection->startDesktopMaintenance();
    time->advance(0);
    ASSERT_EQ(deferred.size(), 1u);
    connection->removeDesktopConnection();  // a new plugin state: the running check is stale
    ASSERT_TRUE(testing::waitUntil([&] { return !connection->desktopRemovalInProgress(); }));
    // The check finishes after the removal. Its result describes the earlier plugin state, so the
    // status must stay empty.
    deferred[0]();
    EXPECT_EQ(connection->desktopDependencyStatus(), "");
    // The next cycle, 60 s later, publishes again.
    time->advance(60);
    ASSERT_EQ(deferred.size(), 2u);
    deferred[1]();
    EXPECT_NE(connection->desktopDependencyStatus(), "");
}

// --- the journal ----------------------------------------------------------------------------------

TEST_F(DesktopDesk, journalLoopRunsEveryTwoSecondsAndEndsWithTheConnection) {
    auto connection = switchedOn();
    // The first pass is due at once, the following ones two seconds apart.
    time->advance(0);
    EXPECT_EQ(recorder.recomputes, 1);
    time->advance(2);
    EXPECT_EQ(recorder.recomputes, 2);
    connection.reset();
    // Destroying the connection must take its next pass off the clock. Otherwise the ten seconds
    // below would run five more passes on an object that is gone.
    EXPECT_EQ(time->pending(), 0u);
    time->advance(10);
    EXPECT_EQ(recorder.recomputes, 2);
}

// The filter (which asks the process table), the policies and the cue memories run in the
// background right after the read; the main thread only publishes what they found.
TEST_F(DesktopDesk, journalPassIsWorkedOutInTheBackgroundAndOnlyAppliedOnTheMainThread) {
    auto connection = switchedOn();
    const auto prompt = event("UserPromptSubmit", kSessionA, kTurn1, 812, now - 1000);
    writeText(controlFile().parent_path() / "events/prompt.json", activity::toJson(prompt).dump());
    deferBackground = true;
    time->advance(0);
    ASSERT_EQ(deferred.size(), 1u);
    // Runs the worker's half alone. The process lookup has happened by then, but nothing is
    // published: no recompute and no agents.
    deferred[0].work();
    EXPECT_EQ(launchLookups, (std::map<std::int32_t, int>{{812, 1}}));
    EXPECT_EQ(recorder.recomputes, 0);
    EXPECT_TRUE(connection->narrativeDesktopAgents().empty());
    deferred[0].then();
    // The count is still one, so applying the pass asked the process table nothing.
    EXPECT_EQ(launchLookups, (std::map<std::int32_t, int>{{812, 1}}));
    EXPECT_EQ(recorder.recomputes, 1);
    ASSERT_EQ(connection->narrativeDesktopAgents().size(), 1u);
    EXPECT_EQ(connection->desktopExperimentResult().working, 1);
    EXPECT_TRUE(recorder.verified.contains(Tool::codexDesktop));
}

// A pass judges the events against the verification time of its read; an update that moved that
// time meanwhile makes the pass prove nothing, and the next one judges against the new time.
TEST_F(DesktopDesk, passJudgedAgainstAnEarlierVerificationTimeDoesNotVerify) {
    auto connection = switchedOn();
    // Owned by the test and handed to both passes, because `journalPassOf` is called without a
    // connection and keeps what it must remember here.
    DesktopConnection::CueMemories memories;
    const std::vector<DesktopExperimentEvent> events{event("UserPromptSubmit", kSessionA, kTurn1, 812, now - 1000)};
    // The verification time is one millisecond behind the connection's current one, as if an
    // update had moved it between the read and the moment the pass is applied.
    DesktopConnection::PassContext context{now, kStart, connection->desktopVerificationSince() - 1,
                                           [this](std::int32_t pid) -> std::optional<double> {
                                               return clients.at(pid);
                                           }};
    connection->applyJournalPass(DesktopConnection::journalPassOf(events, true, context, memories));
    EXPECT_FALSE(recorder.verified.contains(Tool::codexDesktop));
    // Just the verification is withheld; the rest of the outdated pass is still published.
    EXPECT_EQ(connection->desktopExperimentResult().working, 1);
    // Same events, same memories: the matching verification time is the one thing that changed, so
    // it alone explains the verification.
    context.verificationSince = connection->desktopVerificationSince();
    connection->applyJournalPass(DesktopConnection::journalPassOf(events, true, context, memories));
    EXPECT_TRUE(recorder.verified.contains(Tool::codexDesktop));
}

TEST_F(DesktopDesk, finishedTurnOfTheFirstPassIsNeverAnnouncedAndALaterOneIs) {
    auto connection = switchedOn();
    std::vector<DesktopExperimentEvent> events{event("UserPromptSubmit", kSessionA, kTurn1, 812, now - 3000),
                                               event("Stop", kSessionA, kTurn1, 812, now - 1000)};
    connection->pollDesktopJournal(events, true);
    // Repeated with the same events to show that the finished turn is remembered as old, not
    // merely held back during the first pass.
    connection->pollDesktopJournal(events, true);
    EXPECT_TRUE(recorder.cues.empty());
    events.push_back(event("UserPromptSubmit", kSessionA, kTurn2, 812, now - 500));
    events.push_back(event("Stop", kSessionA, kTurn2, 812, now - 100));
    connection->pollDesktopJournal(events, true);
    // The journal now holds two finished turns but gives a single cue, for the turn that ended
    // after the first pass.
    EXPECT_EQ(recorder.cues, std::vector<Cue>{Cue::completion});
    EXPECT_TRUE(recorder.verified.contains(Tool::codexDesktop));
}

TEST_F(DesktopDesk, eventsBeforeSinceOrFromAReusedProcessIdAreDropped) {
    auto connection = switchedOn(kStart);
    clients[900] = now - 100;  // launched after the event below: the id was reused
    // Each event fails for a different reason. The first is one millisecond older than `since`.
    // The second, at kStart + 9800, precedes the launch of process 900 at kStart + 9900. The third
    // comes from 777, which is not a known client.
    connection->pollDesktopJournal({event("UserPromptSubmit", kSessionA, kTurn1, 812, kStart - 1),
                                    event("UserPromptSubmit", kSessionB, kTurn1, 900, now - 200),
                                    event("UserPromptSubmit", kSessionB, kTurn1, 777, now - 200)},
                                   true);
    EXPECT_TRUE(connection->narrativeDesktopAgents().empty());
    EXPECT_FALSE(recorder.verified.contains(Tool::codexDesktop));
    EXPECT_EQ(connection->desktopExperimentResult().working, 0);
}

// A pass asks the process table about each host once, however many events it has (thousands on a
// busy day, each lookup reading /proc on the main thread); agents come in the order of their keys.
TEST_F(DesktopDesk, eachHostIsLookedUpOncePerPassAndAgentsFollowTheirKeys) {
    auto connection = switchedOn();
    clients[99] = kStart - 60'000;
    std::vector<DesktopExperimentEvent> events;
    for (int i = 0; i < 50; ++i) {
        events.push_back(event("UserPromptSubmit", kSessionA, kTurn1, 812, now - 3000 + i));
        events.push_back(event("UserPromptSubmit", kSessionB, kTurn1, 99, now - 3000 + i));
        events.push_back(event("UserPromptSubmit", kSessionB, kTurn1, 777, now - 3000 + i));  // not a client
    }
    // Clears whatever switching on may have asked, so the counts below belong to the passes alone.
    launchLookups.clear();
    connection->pollDesktopJournal(events, true);
    // 150 events lead to three lookups. The empty answer for 777 is remembered as well, or it
    // would have been asked fifty times.
    EXPECT_EQ(launchLookups, (std::map<std::int32_t, int>{{99, 1}, {777, 1}, {812, 1}}));
    connection->pollDesktopJournal(events, true);
    // One more lookup for each host: answers are not carried over to the next pass, so an id
    // reused in between would be noticed.
    EXPECT_EQ(launchLookups, (std::map<std::int32_t, int>{{99, 2}, {777, 2}, {812, 2}}));
    const auto& agents = connection->narrativeDesktopAgents();
    ASSERT_EQ(agents.size(), 2u);
    EXPECT_EQ(agents[0].id, "desktop:812:" + kSessionA);  // "8" sorts before "9"
    EXPECT_EQ(agents[1].id, "desktop:99:" + kSessionB);
    // Counts sessions, not events: fifty prompts of one turn make one working agent.
    EXPECT_EQ(connection->desktopExperimentResult().working, 2);
}

// The label ends with the session's last six characters, never half of one.
TEST_F(DesktopDesk, anAgentsLabelCutsItsSessionByWholeCharacters) {
    auto connection = switchedOn();
    // Nine characters of three bytes each in UTF-8. Cutting six bytes from the end would leave
    // just 己庚; counting characters leaves the six the label must show.
    connection->pollDesktopJournal({event("UserPromptSubmit", "会话甲乙丙丁戊己庚", kTurn1, 812, now - 3000)}, true);
    const auto& agents = connection->narrativeDesktopAgents();
    ASSERT_EQ(agents.size(), 1u);
    EXPECT_EQ(agents[0].label, "Codex 桌面 …乙丙丁戊己庚");
}

TEST_F(DesktopDesk, latestEventByTimeDecidesEachSessionsAgent) {
    auto connection = switchedOn();
    clients[813] = kStart - 60'000;
    // Falls between the prompt and the stop, so it is not the latest event, yet its call id must
    // still reach the agent as `questionToken`.
    auto question = event("QuestionAsked", kSessionA, kTurn1, 812, now - 2500);
    question.call = "call-7";
    // The stop is listed first but is the latest event of process 812, at kStart + 9000 against +
    // 7000 and + 7500, so that agent is ready. Process 813 carries the same session id and still
    // becomes an agent of its own, as the key holds both.
    connection->pollDesktopJournal({event("Stop", kSessionA, kTurn1, 812, now - 1000),  // written late
                                    event("UserPromptSubmit", kSessionA, kTurn1, 812, now - 3000), question,
                                    event("PermissionRequest", kSessionA, kTurn1, 813, now - 100)},
                                   true);
    const auto& agents = connection->narrativeDesktopAgents();
    ASSERT_EQ(agents.size(), 2u);
    EXPECT_EQ(agents[0].id, "desktop:812:" + kSessionA);
    EXPECT_EQ(agents[0].state, State::ready);
    EXPECT_EQ(agents[0].label, "Codex 桌面 …aaaa01");
    EXPECT_EQ(agents[0].questionToken, "call-7");
    EXPECT_EQ(agents[0].application, "com.openai.codex");
    EXPECT_EQ(agents[1].id, "desktop:813:" + kSessionA);
    EXPECT_EQ(agents[1].state, State::permission);

    // The second argument says whether the journal could be read. When it could not, the events
    // passed along are ignored and the agents are cleared, so no outdated state stays on view.
    connection->pollDesktopJournal({event("UserPromptSubmit", kSessionA, kTurn1, 812, now - 3000)}, false);
    EXPECT_TRUE(connection->narrativeDesktopAgents().empty());
    EXPECT_EQ(connection->desktopRuntimeIssue(), "桌面连接记录暂时无法读取，请重新打开 Quorvin；无需重新信任插件。");
}

TEST_F(DesktopDesk, permissionCueOnlyAfterTheFirstPassForAFreshRequest) {
    auto connection = switchedOn();
    // Times are fixed when the list is built, so raising `now` later makes these same events
    // older.
    const std::vector<DesktopExperimentEvent> waiting{event("UserPromptSubmit", kSessionA, kTurn1, 812, now - 3000),
                                                      event("PermissionRequest", kSessionA, kTurn1, 812, now - 1000)};
    connection->pollDesktopJournal(waiting, true);
    EXPECT_TRUE(recorder.cues.empty()) << "first pass";

    auto restarted = switchedOn();
    connection.reset();
    // An empty pass uses up the silent first one, so the request in the next pass is new to this
    // connection. It is one second old and gets its cue.
    restarted->pollDesktopJournal({}, true);
    restarted->pollDesktopJournal(waiting, true);
    EXPECT_EQ(recorder.cues, std::vector<Cue>{Cue::permission});
    restarted->pollDesktopJournal(waiting, true);
    EXPECT_EQ(recorder.cues.size(), 1u) << "still the same waiting turn";

    auto stale = switchedOn();
    restarted.reset();
    stale->pollDesktopJournal({}, true);
    now += 5000;  // the request is 6 s old when its session starts to wait
    stale->pollDesktopJournal(waiting, true);
    // The recorder is shared by all three connections and is not cleared, so a size of one means
    // the stale request added nothing.
    EXPECT_EQ(recorder.cues.size(), 1u);
}

}  // namespace
}  // namespace quorvin::controller
