// The observer and the request texts against the real `codex app-server` (from the npm package),
// which must require its capability token. No network and no login are needed for these steps.
#include "app/connections/codex/AppServerMessages.h"
#include "app/connections/codex/CodexAppServerObserver.h"
#include "app/connections/codex/WebSocketAppServerTransport.h"
#include "tests/common/QtTestSupport.h"
#include "tests/common/TemporaryHome.h"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace quorvin::connections;
using quorvin::testing::ensureApplication;
using quorvin::testing::waitUntil;

namespace {

// Starts a server of its own for each test, with a temporary home, a token file and a port the
// system picks. SetUp finds the endpoint in the server's output, and the tests then connect to it
// either directly through a transport or through the observer.
class RealAppServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        const auto codexHome = home.path() / ".codex";
        std::filesystem::create_directories(codexHome);
        tokenFile = (home.path() / "app-server-token").string();
        {
            // The inner block closes the stream, so the token is fully written to disk before the
            // server is started and looks for it.
            std::ofstream out(tokenFile);
            out << token;
        }
        // Limits the token file to reading and writing by its owner, whatever the umask gave it.
        std::filesystem::permissions(tokenFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

        // Starts from the inherited environment so that variables such as PATH are kept, and
        // redirects just the two home variables so the server does not use the developer's own
        // codex settings or sessions.
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", QString::fromStdString(home.path().string()));
        environment.insert("CODEX_HOME", QString::fromStdString(codexHome.string()));
        server.setProcessEnvironment(environment);
        // Keeps standard error apart from standard output, since the address is searched for in
        // standard error alone.
        server.setProcessChannelMode(QProcess::SeparateChannels);
        // Port 0 lets the system choose a free port, so parallel runs do not collide; the real
        // port is then known only from what the server prints.
        server.start("codex", {"app-server", "--listen", "ws://127.0.0.1:0", "--ws-auth", "capability-token",
                               "--ws-token-file", QString::fromStdString(tokenFile)});
        ASSERT_TRUE(server.waitForStarted(10000)) << "codex is not installed";
        const QRegularExpression listening("listening on: (ws://127\\.0\\.0\\.1:[0-9]+)");
        QByteArray output;
        // Output is collected across reads because the line with the address may arrive in pieces.
        // The wait also ends when the process stops, so a server that fails at startup does not
        // cost the full minute.
        ASSERT_TRUE(waitUntil([&] {
            output += server.readAllStandardError();
            const auto match = listening.match(QString::fromUtf8(output));
            if (match.hasMatch()) endpoint = match.captured(1).toStdString();
            return !endpoint.empty() || server.state() == QProcess::NotRunning;
        }, 60000));
        // If no address was found, the collected output is printed, as it is likely to hold the
        // server's own reason.
        ASSERT_FALSE(endpoint.empty()) << output.toStdString();
    }

    // Asks the server to end and allows it five seconds before killing it. The last wait collects
    // the killed process and returns at once if it has already finished.
    void TearDown() override {
        server.terminate();
        if (!server.waitForFinished(5000)) server.kill();
        server.waitForFinished(5000);
    }

    // Only the token differs between calls, so the refused and the accepted attempt share the same
    // terminal, endpoint and connection id.
    ManagedCodexRegistration registration(std::optional<std::string> appServerToken) const {
        ManagedCodexRegistration r;
        r.terminalSurfaceID = "/dev/pts/9";
        r.endpoint = endpoint;
        r.connectionID = "1765864800000000000-1-abcd";
        r.appServerToken = std::move(appServerToken);
        return r;
    }

    quorvin::testing::TemporaryHome home;
    const std::string token = "5f0c1a3e9b7d4c2e8a6f1b3d5c7e9a0b2d4f6a8c0e2b4d6f8a1c3e5b7d9f0a2c";
    std::string tokenFile;
    std::string endpoint;
    // Declared last and therefore destroyed first, so the temporary home outlives the process that
    // uses it.
    QProcess server;
};

}  // namespace

TEST_F(RealAppServerTest, answersInitializeAndListsLoadedThreads) {
    auto transport = WebSocketAppServerTransport::factory()(QUrl(QString::fromStdString(endpoint)), token,
                                                          CodexAppServerObserver::kMaximumMessageBytes);
    transport->resume();
    std::vector<std::string> messages;
    // Declared before it is assigned because the lambda captures it by reference in order to call
    // itself again.
    std::function<void()> receiveNext;
    bool failed = false;
    receiveNext = [&] {
        transport->receive([&](CodexAppServerTransport::ReceiveResult result) {
            // On an error the chain of receives ends here, and the flag lets the waits below stop
            // early. The message may be dereferenced only once an error is ruled out.
            if (result.error) {
                failed = true;
                return;
            }
            // The message is stored before the next receive is requested, so the list keeps the
            // order of arrival.
            messages.push_back(*result.message);
            receiveNext();
        });
    };
    receiveNext();
    // Looks for the response by id among all messages so far, since notifications may arrive in
    // between. It gives nullopt after 30 seconds or once the connection has failed.
    const auto answerTo = [&](std::int64_t id) -> std::optional<std::string> {
        std::optional<std::string> found;
        waitUntil([&] {
            for (const auto& m : messages) {
                if (appserver::responseID(m) == id) found = m;
            }
            return found.has_value() || failed;
        }, 30000);
        return found;
    };

    // The handshake has a fixed order: initialize, its answer, then the initialized notification.
    // Other requests follow after that.
    transport->send(appserver::initializeRequest(1), {});
    const auto initialized = answerTo(1);
    ASSERT_TRUE(initialized) << "no answer to initialize";
    EXPECT_TRUE(appserver::isInitializeResult(*initialized)) << *initialized;
    transport->send(appserver::initializedNotification(), {});

    transport->send(appserver::loadedThreadsRequest(100), {});
    const auto loaded = answerTo(100);
    ASSERT_TRUE(loaded) << "no answer to thread/loaded/list";
    const auto ids = appserver::loadedThreadIDs(*loaded);
    // An empty list and an unreadable one must be told apart: the optional has to hold a value
    // before its emptiness is checked.
    ASSERT_TRUE(ids) << *loaded;
    EXPECT_TRUE(ids->empty());

    // A thread the server does not know is reported with a readable error.
    transport->send(appserver::threadReadRequest("00000000-0000-0000-0000-000000000000", 101, false), {});
    const auto read = answerTo(101);
    ASSERT_TRUE(read);
    // The reader must refuse the answer although its id matches, because it carries an error
    // instead of a thread.
    EXPECT_EQ(appserver::threadReadResult(*read, 101), std::nullopt);
    // rfind with position 0 tests for a prefix, so the id that follows in the kind does not
    // matter.
    EXPECT_TRUE(AppServerMessageMetadata::fromMessage(*read).kind.rfind("error response", 0) == 0) << *read;
    transport->cancel(CodexAppServerObserver::kCloseNormal);
}

TEST_F(RealAppServerTest, observerFollowsTheConversationWithTheTokenAndIsRefusedWithoutIt) {
    // These lists are declared before the observer, so they are still alive while its callbacks
    // can write to them.
    std::vector<std::string> diagnostics, identified;
    std::vector<std::pair<std::string, AppServerThreadStatus>> statuses;
    CodexAppServerObserver observer(
        [&](const std::string&, const std::string& thread, AppServerThreadStatus status) { statuses.emplace_back(thread, status); },
        [](const std::string&, const AppServerLifecycleEvent&) {},
        [&](const std::string&, const std::string& thread) { identified.push_back(thread); },
        [&](const std::string&, const std::string& text) { diagnostics.push_back(text); });
    // Searches all texts collected so far, so a diagnostic that has already been followed by
    // another still counts.
    const auto sawDiagnostic = [&](const std::string& text) {
        return waitUntil([&] { return std::find(diagnostics.begin(), diagnostics.end(), text) != diagnostics.end(); }, 30000);
    };

    observer.connect(registration(std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return diagnostics.size() >= 2; }, 30000));
    EXPECT_EQ(diagnostics[0], "连接中 · " + endpoint);
    // Compares just the beginning, as the reason after it depends on how the connection was
    // refused.
    EXPECT_EQ(diagnostics[1].rfind("已断线 · ", 0), 0u) << diagnostics[1];
    observer.disconnect("/dev/pts/9");
    quorvin::testing::settle(100);

    // Cleared after the disconnect and a short pause, so texts from the refused attempt cannot
    // satisfy the searches that follow.
    diagnostics.clear();
    observer.connect(registration(token));
    EXPECT_TRUE(sawDiagnostic("服务器已连接 · 正在恢复会话"));
    // No thread is loaded yet: the list comes back empty and nothing is confirmed.
    EXPECT_TRUE(sawDiagnostic("服务器已连接 · 等待完整的可确认会话列表"));

    // The user's interface starts a conversation (here through a second client, as the terminal
    // interface would): the observer finds it, confirms it and reports it idle.
    auto client = WebSocketAppServerTransport::factory()(QUrl(QString::fromStdString(endpoint)), token,
                                                       CodexAppServerObserver::kMaximumMessageBytes);
    client->resume();
    // This client does not read its answers; that the conversation was started is seen through the
    // observer.
    client->send(appserver::initializeRequest(1), {});
    client->send(appserver::initializedNotification(), {});
    client->send(R"({"method":"thread/start","id":2,"params":{}})", {});
    // Has to stop the test on failure, because front() on an empty list is undefined.
    ASSERT_TRUE(waitUntil([&] { return !identified.empty(); }, 30000));
    const std::string thread = identified.front();
    EXPECT_TRUE(waitUntil([&] { return !statuses.empty(); }, 30000));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), std::make_pair(thread, AppServerThreadStatus::idle));
    // A thread without any turn has no rollout yet, so the server may refuse to resume it; the
    // status is then read by polling and the text says so.
    const std::string ready = "已就绪 · 会话 …" + thread.substr(thread.size() - 6) + " · 等待人类输入";
    // The expected text ends with the last six characters of the thread id and the waiting state.
    // It is matched as a prefix because a note about polling may follow it.
    EXPECT_TRUE(waitUntil([&] {
        return std::any_of(diagnostics.begin(), diagnostics.end(), [&](const auto& d) { return d.rfind(ready, 0) == 0; });
    }, 30000));
    // Ends the observer's connections while the lists its callbacks write to still exist, and only
    // then closes the second client.
    observer.cancelAll();
    client->cancel(CodexAppServerObserver::kCloseNormal);
}
