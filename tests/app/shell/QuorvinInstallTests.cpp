// Quorvin installed: `cmake --install` of this build tree into a temporary prefix puts the program,
// its helpers and resources, a desktop entry and the icons in the layout the program finds from its
// own path. The installed program starts (offscreen, a private bus, a temporary home), shows a
// panel the tray icon from the icon theme installed with it, and an agent's event reaches it
// through the hook script installed with it.
#include "app/connections/claude-code/ClaudeCodeHookInstaller.h"
#include "app/platform/PreferenceStore.h"
#include "app/support/ReceiverToken.h"
#include "tests/app/platform/FakeSessionServices.h"
#include "tests/app/shell/StagedProgramSupport.h"
#include "tests/app/shell/StandInStatusNotifierWatcher.h"
#include "tests/common/BuildTree.h"
#include "tests/common/TemporaryHome.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace quorvin::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs a program to its end; its exit code and both outputs.
std::pair<int, std::string> run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000)) return {-1, "did not finish"};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString()};
}

class QuorvinInstall : public ::testing::Test {
protected:
    void SetUp() override {
        stagedProgramTestApplication();
        m_prefix = m_home.path() / "installed prefix";
        const auto [status, output] = run(QStringLiteral(QUORVIN_CMAKE),
                                          {"--install", QString::fromStdString(buildRoot().string()), "--prefix",
                                           QString::fromStdString(m_prefix.string())});
        ASSERT_EQ(status, 0) << output;
    }

    TemporaryHome m_home;
    fs::path m_prefix;
};

TEST_F(QuorvinInstall, putsTheStagedLayoutADesktopEntryAndTheIconsUnderThePrefix) {
    for (const char* file : {"bin/Quorvin", "libexec/quorvin/claude-event-post", "share/quorvin/Info.json",
                             "share/quorvin/scripts/velmoraine-claude-event.sh",
                             "share/icons/hicolor/scalable/apps/com.quorvin.app.svg",
                             "share/icons/hicolor/scalable/apps/com.quorvin.app-symbolic.svg",
                             "share/applications/com.quorvin.app.desktop"})
        EXPECT_TRUE(fs::is_regular_file(m_prefix / file)) << file;
    for (const char* program : {"bin/Quorvin", "libexec/quorvin/claude-event-post",
                                "share/quorvin/scripts/velmoraine-claude-event.sh"})
        EXPECT_NE(fs::status(m_prefix / program).permissions() & fs::perms::owner_exec, fs::perms::none) << program;

    // The entry starts the installed program (its path quoted: this prefix has a space in it) and
    // names the icon from the theme; the desktop's own checker accepts it.
    const auto entry = m_prefix / "share/applications/com.quorvin.app.desktop";
    std::ifstream file(entry);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\nExec=\"" + (m_prefix / "bin/Quorvin").string() + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=com.quorvin.app\n"), std::string::npos) << text;
    // The application menu describes it in the interface's own language too.
    EXPECT_NE(text.find("\nComment[zh_CN]=AI 智能体工作时暂停你的媒体，完成时带你回到它们身边\n"), std::string::npos) << text;
    if (QStandardPaths::findExecutable("desktop-file-validate").isEmpty())
        GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
    const auto [status, output] = run("desktop-file-validate", {QString::fromStdString(entry.string())});
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "") << "no warnings either";
}

TEST_F(QuorvinInstall, theInstalledProgramFindsItsFilesAndHearsAnAgentThroughTheInstalledHook) {
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    const auto address = QString::fromStdString(bus.address());
    // logind on the private bus: the program holds its idle inhibitor while an agent works.
    FakeSessionServices services(address);
    ASSERT_TRUE(services.serveLogind());
    // A panel, which asks the tray icon where its theme folder is.
    StandInWatcher panel(address, QStringLiteral("install-panel"));
    ASSERT_TRUE(panel.serving());

    // Claude Code connected from the installed program's own files.
    const auto telemetry = support::telemetryToken();
    ASSERT_TRUE(telemetry);
    connections::ClaudeCodeHookInstaller installer({m_prefix / "share/quorvin", m_prefix / "libexec/quorvin"}, *telemetry);
    EXPECT_EQ(installer.bundledEventPoster, m_prefix / "libexec/quorvin/claude-event-post");
    installer.install();
    const auto hooks = nlohmann::json::parse(std::ifstream(installer.settingsPath()))["hooks"];
    platform::PreferenceStore().setText("firstUseDisposition", "returningUser");

    const auto port = freePort();
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", address);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("VELMORAINE_HOOK_RECEIVER_PORT", QString::number(port));
    QProcess program;
    program.setProcessEnvironment(environment);
    // Started as the desktop starts it, through its installed path; nothing of the build tree is
    // reachable to it.
    program.start(QString::fromStdString((m_prefix / "bin/Quorvin").string()), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    std::string log;
    const auto listening = [&] {
        log += program.readAllStandardError().toStdString();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(200);
    };
    ASSERT_TRUE(eventually(listening, 20s)) << log;

    // The icon theme folder the program names is the one installed beside it.
    ASSERT_TRUE(eventually([&] { return !panel.items().isEmpty(); }, 10s)) << log;
    auto call = QDBusMessage::createMethodCall(panel.items().constFirst(), "/StatusNotifierItem",
                                               "org.freedesktop.DBus.Properties", "Get");
    call << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconThemePath");
    const auto reply = QDBusConnection::connectToBus(address, "install-probe").call(call, QDBus::Block, 5000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.arguments().value(0).value<QDBusVariant>().variant().toString().toStdString(),
              (m_prefix / "share/icons").string());
    QDBusConnection::disconnectFromBus("install-probe");

    for (const char* event : {"SessionStart", "UserPromptSubmit"}) {
        const auto command = hooks[event][0]["hooks"][0]["command"].get<std::string>();
        QProcess hook;
        hook.setProcessEnvironment(environment);
        hook.start("/bin/sh", {"-c", QString::fromStdString(command)});
        hook.write(QByteArray::fromStdString(
            nlohmann::json{{"session_id", "installed-7c1d"}, {"hook_event_name", event}, {"cwd", m_home.path()}}.dump()));
        hook.closeWriteChannel();
        ASSERT_TRUE(hook.waitForFinished(10000)) << event;
    }
    EXPECT_TRUE(eventually([&] { return log += program.readAllStandardError().toStdString(),
                                         services.logind().inhibitors().size() == 1; }, 10s))
        << "the agent's work reached the installed program\n" << log;

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitCode(), 0) << log;
}

}  // namespace
}  // namespace quorvin::testing
