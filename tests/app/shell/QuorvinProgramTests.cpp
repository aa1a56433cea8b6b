// The staged Quorvin program in a private session: its own D-Bus daemon (standing in for both the
// session and the system bus), a temporary home, Qt's offscreen platform. One copy per session, and
// a stop signal ends it through its orderly teardown.
#include "tests/common/BuildTree.h"
#include "tests/common/PrivateSessionBus.h"
#include "tests/common/TemporaryHome.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

namespace quorvin::testing {
namespace {

const QString kProgram = QString::fromStdString((quorvin::testing::stageRoot() / "bin/Quorvin").string());

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "quorvin_program_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

bool eventually(const std::function<bool()>& condition, int milliseconds = 15000) {
    for (int waited = 0; waited < milliseconds; waited += 50) {
        if (condition()) return true;
        QThread::msleep(50);
    }
    return condition();
}

class QuorvinProgram : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        ASSERT_FALSE(m_bus.address().empty()) << "dbus-daemon did not start";
        const auto address = QString::fromStdString(m_bus.address());
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert("HOME", QString::fromStdString(m_home.path()));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            m_environment.remove(name);
        m_environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
        m_environment.insert("DBUS_SYSTEM_BUS_ADDRESS", address);
        m_environment.insert("QT_QPA_PLATFORM", "offscreen");
        m_probe = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "probe"));
    }
    void TearDown() override {
        m_probe.reset();
        QDBusConnection::disconnectFromBus("probe");
    }

    std::unique_ptr<QProcess> start() {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_environment);
        process->start(kProgram, {});
        return process;
    }
    bool ownsTheApplicationID() { return m_probe->interface()->isServiceRegistered("com.quorvin.app"); }

    TemporaryHome m_home;
    PrivateSessionBus m_bus;
    QProcessEnvironment m_environment;
    std::unique_ptr<QDBusConnection> m_probe;
};

TEST_F(QuorvinProgram, aSecondStartHandsOverToTheRunningCopyAndAStopSignalEndsItInOrder) {
    auto first = start();
    ASSERT_TRUE(first->waitForStarted(5000));
    ASSERT_TRUE(eventually([&] { return ownsTheApplicationID(); })) << first->readAllStandardError().toStdString();

    auto second = start();
    ASSERT_TRUE(second->waitForFinished(15000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_TRUE(ownsTheApplicationID());

    first->terminate();  // SIGTERM
    ASSERT_TRUE(first->waitForFinished(15000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    const auto log = first->readAllStandardError();
    EXPECT_TRUE(log.contains("stop signal 15")) << log.toStdString();
    EXPECT_TRUE(log.contains("terminated")) << log.toStdString();
    EXPECT_TRUE(eventually([&] { return !ownsTheApplicationID(); }));
}

TEST_F(QuorvinProgram, hangUpAndInterruptAlsoRunTheTeardown) {
    for (const int number : {SIGHUP, SIGINT}) {
        auto program = start();
        ASSERT_TRUE(program->waitForStarted(5000));
        ASSERT_TRUE(eventually([&] { return ownsTheApplicationID(); }));
        ::kill(static_cast<pid_t>(program->processId()), number);
        ASSERT_TRUE(program->waitForFinished(15000));
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit) << number;
        EXPECT_TRUE(program->readAllStandardError().contains("terminated")) << number;
        ASSERT_TRUE(eventually([&] { return !ownsTheApplicationID(); }));
    }
}

}  // namespace
}  // namespace quorvin::testing
