#include "app/controller/CodexLink.h"
#include "app/language/FailureText.h"

#include "tests/app/controller/ControllerTestSupport.h"
#include "tests/common/TemporaryHome.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvin::controller {
namespace {

using connections::AppServerLifecycleEvent;
using connections::AppServerThreadStatus;
using connections::CodexConnectionState;
using connections::ManagedCodexRegistration;
using Tool = terminals::AgentConnectionTool;

// Keeps thread bindings in a plain map. The fixture and its links share one instance, so bindings
// outlive a link as stored preferences would, and a test can look at the raw values.
class MapPreferences : public connections::ThreadBindingPreferences {
public:
    std::optional<nlohmann::json> value(const std::string& key) const override {
        const auto found = values.find(key);
        // An absent key gives nullopt, which differs from a key holding an empty object; the tests
        // below tell the two apart.
        return found == values.end() ? std::nullopt : std::optional(found->second);
    }
    void setValue(const std::string& key, const nlohmann::json& value) override { values[key] = value; }
    void removeValue(const std::string& key) override { values.erase(key); }
    std::map<std::string, nlohmann::json> values;
};

// Turns the link's calls into lines of text, with "-" for a registration that has no thread. The
// log is held by reference and belongs to the fixture, so successive observers add to one sequence
// and it can still be read after an observer is destroyed.
struct RecordingObserver : CodexLink::Observer {
    explicit RecordingObserver(std::vector<std::string>& log) : log(log) {}
    void connect(const ManagedCodexRegistration& registration) override {
        log.push_back("connect " + registration.terminalSurfaceID + " " + registration.threadID.value_or("-"));
    }
    void disconnect(const std::string& terminal) override { log.push_back("disconnect " + terminal); }
    void cancelAll() override { log.push_back("cancelAll"); }
    std::vector<std::string>& log;
};

// Holds the state that the fakes read and write. The lambdas handed to a link capture the fixture,
// so a link must not outlive it; tests keep theirs in local variables, which are gone before the
// fixture is.
class CodexDesk : public ::testing::Test {
protected:
    CodexDesk() { testing::ensureApplication(); }

    // Builds a link without starting it: the observer comes later, from checkCodexShellConnection
    // or a restart. With connectorBuilds false the connector factory throws instead, as if the
    // launcher were missing.
    std::unique_ptr<CodexLink> make(bool connectorBuilds = true) {
        CodexLink::Dependencies deps;
        deps.makeShellConnector = [this, connectorBuilds]() -> CodexLink::ShellConnector {
            if (!connectorBuilds) throw language::SentenceError("缺少启动器");
            return {[this](const std::optional<std::string>& fallback) {
                        // Throws before the install is recorded, so installs lists successful ones
                        // alone. The value is read at call time, which lets a test set a failure
                        // after the link was built.
                        if (installFailure) throw language::SentenceError(*installFailure);
                        installs.push_back(fallback.value_or("-"));
                    },
                    [this] { ++removals; }, [this] { return installed; }, [] { return false; }};
        };
        deps.makeObserver = [this](CodexLink::ObserverCallbacks callbacks) -> std::unique_ptr<CodexLink::Observer> {
            // Keeps the callbacks of the newest observer, so a test can report as that observer. A
            // restart overwrites them; a test that needs the old ones has to copy them first.
            observerCallbacks = std::move(callbacks);
            log.push_back("new observer");
            return std::make_unique<RecordingObserver>(log);
        };
        // The tests read flags back through another default-constructed store, which works because
        // both reach the same stored values.
        deps.preferences = platform::PreferenceStore();
        deps.bindingPreferences = bindings;
        CodexLink::SessionEffects effects;
        effects.playPermissionEarcon = [this] { ++permissionEarcons; };
        effects.playCue = [this](ConnectionCue cue) { recorder.cues.push_back(cue); };
        effects.setBlockedSessionCount = [this](int count) { blocked = count; };
        effects.setLastCodexEventDescription = [this](const std::string& text, bool) { description = text; };
        effects.focusedTerminalSurfaceID = [this] { return focused; };
        effects.clearFocusedCodex = [this] { ++focusCleared; };
        return std::make_unique<CodexLink>(std::move(deps), recorder.callbacks(), std::move(effects), registry);
    }

    // A link with an installed connection and a running observer.
    std::unique_ptr<CodexLink> running() {
        // Has to be set before the check, which creates an observer just when the connector
        // reports an installation.
        installed = true;
        auto link = make();
        link->checkCodexShellConnection();
        EXPECT_TRUE(link->hasObserver());
        // Removes the "new observer" line written during the start, so a test's expected log
        // begins with its own calls.
        log.clear();
        return link;
    }

    // Builds a registration for a terminal; connection and thread may be left out. The connection
    // ID decides whether a later registration counts as a repeat or as a replacement.
    static ManagedCodexRegistration connect(const std::string& terminal, std::optional<std::string> connection,
                                            std::optional<std::string> thread = std::nullopt) {
        ManagedCodexRegistration registration;
        registration.terminalSurfaceID = terminal;
        registration.endpoint = "ws://127.0.0.1:4500";
        registration.connectionID = std::move(connection);
        registration.threadID = std::move(thread);
        return registration;
    }
    // Differs from connect() in the action alone. It takes effect when the connection ID is the
    // one registered for the terminal.
    static ManagedCodexRegistration disconnect(const std::string& terminal, std::optional<std::string> connection) {
        auto registration = connect(terminal, std::move(connection));
        registration.action = ManagedCodexRegistration::Action::disconnect;
        return registration;
    }

    testing::TemporaryHome home;
    testing::ControllerRecorder recorder;
    activity::CodexSessionRegistry registry;
    std::shared_ptr<MapPreferences> bindings = std::make_shared<MapPreferences>();
    CodexLink::ObserverCallbacks observerCallbacks;
    std::vector<std::string> log;
    std::vector<std::string> installs;
    std::optional<std::string> installFailure;
    bool installed = false;
    int removals = 0;
    int permissionEarcons = 0;
    // Starts at a count no session could give, so a 0 or 1 seen later was really reported by the
    // link.
    int blocked = -1;
    int focusCleared = 0;
    std::string description;
    std::optional<std::string> focused;
};

TEST_F(CodexDesk, registrationsConnectOnceAndReconnectOnlyForANewConnection) {
    auto link = running();
    link->handleManagedRegistration(connect("/dev/pts/3", "c1"));
    link->handleManagedRegistration(connect("/dev/pts/3", "c1"));
    link->handleManagedRegistration(connect("/dev/pts/3", "c2"));
    // The repeated c1 leaves no trace. For c2 the old connection is dropped before the new one is
    // made, since both belong to the same terminal.
    EXPECT_EQ(log, (std::vector<std::string>{"connect /dev/pts/3 -", "disconnect /dev/pts/3", "connect /dev/pts/3 -"}));
    EXPECT_EQ(link->registeredTerminalSurfaceIDs(), std::set<std::string>{"/dev/pts/3"});
}

TEST_F(CodexDesk, storedBindingSuppliesTheThreadOfARegistrationWithoutOne) {
    auto link = running();
    link->handleManagedRegistration(connect("/dev/pts/3", "c1"));
    // Stores the thread under the connection c1, not under the terminal. That is why c1 finds it
    // again below from /dev/pts/9.
    link->handleThreadIdentified("/dev/pts/3", "thread-0042");
    // A late disconnect from another connection must not tear down the one now registered, nor its
    // stored thread.
    link->handleManagedRegistration(disconnect("/dev/pts/3", "c-other"));
    EXPECT_EQ(link->registeredTerminalSurfaceIDs(), std::set<std::string>{"/dev/pts/3"}) << "mismatched disconnect";

    // The same launcher connection registers again after a restart of the application.
    auto restarted = running();
    restarted->handleManagedRegistration(connect("/dev/pts/9", "c1"));
    EXPECT_EQ(log, std::vector<std::string>{"connect /dev/pts/9 thread-0042"});

    restarted->handleManagedRegistration(disconnect("/dev/pts/9", "c1"));
    EXPECT_TRUE(restarted->registeredTerminalSurfaceIDs().empty());
    // The matching disconnect deletes the binding of c1 but leaves the key with an empty object,
    // unlike a full removal, which erases the key.
    EXPECT_EQ(bindings->values.at("managedCodexThreadBindings"), nlohmann::json::object());
}

TEST_F(CodexDesk, registrationsWithoutARunningLinkAreIgnored) {
    auto link = make();
    link->checkCodexShellConnection();  // nothing installed: no observer
    // Without an observer nobody could serve the terminal, so the registration is not kept for
    // later either.
    link->handleManagedRegistration(connect("/dev/pts/3", "c1"));
    EXPECT_TRUE(link->registeredTerminalSurfaceIDs().empty());
    EXPECT_TRUE(log.empty());
}

TEST_F(CodexDesk, repeatedApprovalWaitPlaysThePermissionEarconOnce) {
    auto link = running();
    link->handleManagedRegistration(connect("/dev/pts/3", "c1"));
    link->handleAppServerStatus("/dev/pts/3", "thread-abcdef123", AppServerThreadStatus::waitingOnApproval);
    // The same thread is still waiting, so this is no new request: a second earcon would announce
    // one approval twice, and the blocked count stays at 1.
    link->handleAppServerStatus("/dev/pts/3", "thread-abcdef123", AppServerThreadStatus::waitingOnApproval);
    EXPECT_EQ(permissionEarcons, 1);
    EXPECT_EQ(blocked, 1);
    EXPECT_EQ(link->codexConnectionState(), CodexConnectionState::connected());
    // The description shows the last six characters of the thread: thread-abcdef123 becomes
    // def123.
    EXPECT_EQ(description, "App Server · …def123 · 需要权限");
}

// A thread ID shorter than six characters is shown whole, and an error without a thread gets a
// fixed text in its place. The flag of turnCompleted marks failure, so the two turns give a
// completion cue and an error cue. No terminal is registered here; the events are described all
// the same.
TEST_F(CodexDesk, turnEndsAndErrorsNameTheirThreadAndPlayTheirCue) {
    auto link = running();
    link->handleAppServerLifecycleEvent("/dev/pts/3", AppServerLifecycleEvent::turnCompleted("abc", false));
    EXPECT_EQ(description, "App Server · …abc · 工作完成");
    link->handleAppServerLifecycleEvent("/dev/pts/3", AppServerLifecycleEvent::turnCompleted("abc", true));
    EXPECT_EQ(description, "App Server · …abc · 执行失败");
    link->handleAppServerLifecycleEvent("/dev/pts/3", AppServerLifecycleEvent::error(std::nullopt));
    EXPECT_EQ(description, "App Server · 未知会话 · 错误");
    EXPECT_EQ(recorder.cues, (std::vector<ConnectionCue>{ConnectionCue::completion, ConnectionCue::error,
                                                         ConnectionCue::error}));
}

// The same ready text is sent twice. From /dev/pts/4, which is not registered, it must verify
// nothing; from /dev/pts/3 it counts, because a registration came first.
TEST_F(CodexDesk, readyDiagnosticVerifiesOnlyARegisteredTerminal) {
    auto link = running();
    link->handleAppServerDiagnostic("/dev/pts/4", "已就绪 · 线程 …123456");
    EXPECT_FALSE(recorder.verified.contains(Tool::codexCLI));
    link->handleManagedRegistration(connect("/dev/pts/3", "c1"));
    link->handleAppServerDiagnostic("/dev/pts/3", "已就绪 · 线程 …123456");
    EXPECT_TRUE(recorder.verified.contains(Tool::codexCLI));
}

TEST_F(CodexDesk, reportsOfAReplacedObserverAreDropped) {
    auto link = running();
    link->handleManagedRegistration(connect("/dev/pts/3", "c1"));
    // Copied before the restart, which replaces observerCallbacks with those of the new observer.
    const auto stale = observerCallbacks;
    link->restartAppServerObserver();
    stale.onDiagnostic("/dev/pts/3", "old");
    observerCallbacks.onDiagnostic("/dev/pts/3", "new");
    // Reports reach the link through the event loop, so the test waits for one and then drains
    // what is still queued before it looks at the text.
    ASSERT_TRUE(testing::waitUntil([&] { return link->appServerDiagnostics().contains("/dev/pts/3"); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(link->appServerDiagnostics().at("/dev/pts/3"), "new");
    // The old observer is cancelled before the new one is made. The new one is sent no connect for
    // /dev/pts/3.
    EXPECT_EQ(log, (std::vector<std::string>{"connect /dev/pts/3 -", "cancelAll", "new observer"}));
}

TEST_F(CodexDesk, reconnectingAVerifiedCliUnverifiesItUntilANewReadyReport) {
    auto link = running();
    recorder.verified.insert(Tool::codexCLI);
    link->connectCodexCLI("/usr/local/bin/codex");
    // Verification belonged to the earlier installation. The state goes back to installed, and a
    // ready report from a registered terminal has to earn it again.
    EXPECT_FALSE(recorder.verified.contains(Tool::codexCLI));
    // The installer receives this fallback and not the path passed to connectCodexCLI.
    EXPECT_EQ(installs.back(), "/opt/host");
    EXPECT_EQ(platform::PreferenceStore().boolValue("codexConnectionRemoved"), false);
    EXPECT_EQ(link->codexConnectionState(), CodexConnectionState::installed());
}

TEST_F(CodexDesk, failedConnectKeepsTheFlagAndTheVerification) {
    auto link = running();
    recorder.verified.insert(Tool::codexCLI);
    installFailure = "片段已被修改";
    link->connectCodexCLI(std::nullopt);
    EXPECT_EQ(link->codexConnectionState(), CodexConnectionState::failed("片段已被修改"));
    EXPECT_TRUE(recorder.verified.contains(Tool::codexCLI));
    // The flag is written after a successful install, so a failure leaves the key absent instead
    // of false, and the earlier verification stands.
    EXPECT_FALSE(platform::PreferenceStore().contains("codexConnectionRemoved"));
}

TEST_F(CodexDesk, removalDropsEveryManagedConnectionFirst) {
    auto link = running();
    link->handleManagedRegistration(connect("/dev/pts/3", "c1", "t1"));
    link->handleThreadIdentified("/dev/pts/3", "t1");
    // Gives the removal a blocked session to clear: the count is 1 here, so the 0 expected below
    // has to come from the removal.
    link->handleAppServerStatus("/dev/pts/3", "t1", AppServerThreadStatus::waitingOnApproval);
    link->removeCodexConnection();
    EXPECT_FALSE(link->hasObserver());
    EXPECT_FALSE(link->managedConnectionLifetime().generation);
    EXPECT_TRUE(link->registeredTerminalSurfaceIDs().empty());
    EXPECT_TRUE(registry.sessions().empty());
    EXPECT_EQ(blocked, 0);
    // The whole key goes, not just the binding of c1, so a later installation starts with no
    // remembered threads.
    EXPECT_FALSE(bindings->values.contains("managedCodexThreadBindings"));
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(platform::PreferenceStore().boolValue("codexConnectionRemoved"), true);
    EXPECT_EQ(link->codexConnectionState(), CodexConnectionState::notInstalled());
}

TEST_F(CodexDesk, withoutAConnectorConnectAndRemovalDoNothing) {
    auto link = make(/*connectorBuilds=*/false);
    link->checkCodexShellConnection();
    EXPECT_EQ(link->codexConnectionState(), CodexConnectionState::failed("缺少启动器"));
    link->removeCodexConnection();
    link->connectCodexCLI(std::nullopt);
    // Connecting would store false here and removal true. The missing key shows that both returned
    // before they touched the preferences.
    EXPECT_FALSE(platform::PreferenceStore().contains("codexConnectionRemoved"));
}

TEST_F(CodexDesk, codexLeavingTheFocusedTerminalClearsTheForeground) {
    auto link = running();
    link->handleManagedRegistration(connect("/dev/pts/3", "c1"));
    link->handleAppServerStatus("/dev/pts/3", "t1", AppServerThreadStatus::active);
    // The status report above wrote a description; emptying it makes an unwanted one from the exit
    // visible.
    description.clear();
    link->handleCodexExit("/dev/pts/3");
    // Codex left /dev/pts/3 while no terminal was focused: its session goes, but foreground and
    // description stay untouched.
    EXPECT_EQ(focusCleared, 0);
    EXPECT_EQ(description, "");
    EXPECT_TRUE(registry.sessions().empty());
    focused = "/dev/pts/5";
    // This terminal was never registered. The match with the focused terminal is enough to clear
    // the foreground and announce the exit.
    link->handleCodexExit("/dev/pts/5");
    EXPECT_EQ(focusCleared, 1);
    EXPECT_EQ(description, "App Server · Codex 已退出");
}

}  // namespace
}  // namespace quorvin::controller
