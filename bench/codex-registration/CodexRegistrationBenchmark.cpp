// The Codex link as the controller runs it (managed bridge, app-server observer) against the real
// `codex app-server`, started as the launcher starts it: a loopback WebSocket with a capability
// token, in a temporary home. Each round plays the launcher: it sends a registration line to the
// bridge and measures until the observer reports
//   - connected: the server answered the observer's initialize ("服务器已连接 · …"), target ≤ 300 ms;
//   - ready: the observer confirmed the terminal's conversation ("已就绪 · …"), for reference;
//     a second client starts that conversation first, as the Codex interface would.
// Then it unregisters the terminal and waits until the link has settled. Prints every round and
// the median, minimum and maximum.
// Run: build/bench/codex_registration_benchmark [rounds]   (default 15; needs `codex` on PATH)
#include "app/activity/CodexSessionRegistry.h"
#include "app/connections/codex/AppServerMessages.h"
#include "app/connections/codex/CodexAppServerObserver.h"
#include "app/connections/codex/WebSocketAppServerTransport.h"
#include "app/controller/CodexLink.h"
#include "bench/common/ProcessMeasures.h"
#include "tests/common/TemporaryHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace quorvin;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kReceiverToken = "3c9e1f0a7b5d2c4e6f8a0b1c3d5e7f9a2b4c6d8e0f1a3b5c7d9e1f2a4b6c8d0e";
const std::string kCapability = "5f0c1a3e9b7d4c2e8a6f1b3d5c7e9a0b2d4f6a8c0e2b4d6f8a1c3e5b7d9f0a2c";
constexpr int kRoundLimitMs = 20000;

// Runs the event loop until `done` holds or `limitMs` passed; false on the limit.
bool runUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

void report(const char* name, const std::vector<double>& values, const char* target) {
    if (values.empty()) {
        std::printf("%-10s no round reached it\n", name);
        return;
    }
    std::printf("%-10s median %7.1f ms   min %7.1f ms   max %7.1f ms   (%zu rounds)%s\n", name, bench::median(values),
                *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()),
                values.size(), target);
}

// What the launcher writes: one JSON line, then it closes its side.
void sendLine(std::uint16_t port, const std::string& line) {
    auto* socket = new QTcpSocket;
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, line] {
        socket->write(QByteArray::fromStdString(line + "\n"));
        socket->disconnectFromHost();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
    socket->connectToHost(QStringLiteral("127.0.0.1"), port);
}

std::string registrationLine(const std::string& action, const std::string& terminal, const std::string& endpoint,
                             const std::string& connection) {
    std::string line = "{\"action\":\"" + action + "\",\"terminal_surface_id\":\"" + terminal + "\",\"endpoint\":\"" +
                       endpoint + "\",\"connection_id\":\"" + connection + "\"";
    if (action == "connect") line += ",\"app_server_token\":\"" + kCapability + "\"";
    return line + ",\"token\":\"" + kReceiverToken + "\"}";
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    testing::TemporaryHome home;  // the thread bindings and Codex's own files stay in here
    QCoreApplication application(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.velmoraine.*=false"));  // the observer's running notes

    // The app server as the launcher starts it.
    const auto codexHome = home.path() / ".codex";
    std::filesystem::create_directories(codexHome);
    const auto tokenFile = home.path() / "app-server-token";
    std::ofstream(tokenFile) << kCapability;
    std::filesystem::permissions(tokenFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    QProcess server;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CODEX_HOME", QString::fromStdString(codexHome.string()));
    server.setProcessEnvironment(environment);
    server.start("codex", {"app-server", "--listen", "ws://127.0.0.1:0", "--ws-auth", "capability-token",
                           "--ws-token-file", QString::fromStdString(tokenFile.string())});
    if (!server.waitForStarted(10000)) {
        std::fprintf(stderr, "codex is not installed\n");
        return 2;
    }
    std::string endpoint;
    QByteArray serverOutput;
    const QRegularExpression listening("listening on: (ws://127\\.0\\.0\\.1:[0-9]+)");
    runUntil([&] {
        serverOutput += server.readAllStandardError();
        const auto match = listening.match(QString::fromUtf8(serverOutput));
        if (match.hasMatch()) endpoint = match.captured(1).toStdString();
        return !endpoint.empty() || server.state() == QProcess::NotRunning;
    }, 60000);
    if (endpoint.empty()) {
        std::fprintf(stderr, "the app server did not start:\n%s\n", serverOutput.constData());
        return 2;
    }

    // The conversation the terminal's Codex interface would hold.
    auto client = connections::WebSocketAppServerTransport::factory()(
        QUrl(QString::fromStdString(endpoint)), kCapability, connections::CodexAppServerObserver::kMaximumMessageBytes);
    client->resume();
    client->send(connections::appserver::initializeRequest(1), {});
    client->send(connections::appserver::initializedNotification(), {});
    client->send(R"({"method":"thread/start","id":2,"params":{}})", {});
    bool started = false;
    std::function<void()> receiveNext = [&] {
        client->receive([&](connections::CodexAppServerTransport::ReceiveResult result) {
            if (result.error) return;
            if (connections::appserver::responseID(*result.message) == 2) started = true;
            receiveNext();
        });
    };
    receiveNext();
    if (!runUntil([&] { return started; }, 60000)) {
        std::fprintf(stderr, "the app server did not start a conversation\n");
        return 2;
    }

    // The link with its real bridge (on a free port) and its real observer; nothing else.
    auto dependencies = controller::CodexLink::defaultDependencies();
    dependencies.makeShellConnector = nullptr;
    dependencies.removeLegacyHooks = nullptr;
    dependencies.receiverToken = kReceiverToken;
    dependencies.bridgePort = 0;
    activity::CodexSessionRegistry sessions;
    controller::CodexLink link(std::move(dependencies), {}, {}, sessions);
    link.startManagedCodexBridge();
    if (!link.bridgePort()) {
        std::fprintf(stderr, "the managed bridge did not start\n");
        return 2;
    }
    const std::uint16_t port = *link.bridgePort();
    link.restartAppServerObserver();

    std::printf("codex app-server at %s, managed bridge on 127.0.0.1:%u\n", endpoint.c_str(), port);
    std::vector<double> connected, ready;
    for (int round = 0; round < rounds; ++round) {
        const std::string terminal = "/dev/pts/" + std::to_string(700 + round);
        const std::string connection = "1765864800000000000-" + std::to_string(round) + "-bench";
        std::optional<double> connectedMs, readyMs;
        Clock::time_point start;
        const auto elapsedMs = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
        const auto watch = QObject::connect(&link, &controller::CodexLink::appServerDiagnosticsChanged, [&] {
            const auto found = link.appServerDiagnostics().find(terminal);
            if (found == link.appServerDiagnostics().end()) return;
            if (!connectedMs && found->second.starts_with("服务器已连接")) connectedMs = elapsedMs();
            if (!readyMs && found->second.starts_with("已就绪")) {
                readyMs = elapsedMs();
                if (!connectedMs) connectedMs = readyMs;
            }
        });
        start = Clock::now();
        sendLine(port, registrationLine("connect", terminal, endpoint, connection));
        runUntil([&] { return readyMs.has_value(); }, kRoundLimitMs);
        QObject::disconnect(watch);
        std::printf("round %2d   connected %8s   ready %8s\n", round + 1,
                    connectedMs ? (std::to_string(static_cast<int>(*connectedMs + 0.5)) + " ms").c_str() : "-",
                    readyMs ? (std::to_string(static_cast<int>(*readyMs + 0.5)) + " ms").c_str() : "-");
        std::fflush(stdout);
        if (connectedMs) connected.push_back(*connectedMs);
        if (readyMs) ready.push_back(*readyMs);

        // The terminal closes: the launcher unregisters it; the link forgets it before the next round.
        sendLine(port, registrationLine("disconnect", terminal, endpoint, connection));
        runUntil([&] { return !link.registeredTerminalSurfaceIDs().contains(terminal); }, kRoundLimitMs);
        bench::runEventLoop(100);
    }
    report("connected", connected, "   target: median <= 300 ms");
    report("ready", ready, "");

    client->cancel(connections::CodexAppServerObserver::kCloseNormal);
    link.tearDownManagedConnections();
    server.terminate();
    if (!server.waitForFinished(5000)) server.kill();
    server.waitForFinished(5000);
    return connected.size() == static_cast<std::size_t>(rounds) ? 0 : 1;
}
