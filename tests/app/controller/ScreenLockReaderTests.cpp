// The screen-lock reader against stand-ins for logind's session and the screen saver on a private
// D-Bus daemon: locked when either says so; it answers at once with what it last heard, however
// slowly the services answer, and asks again only when a service announces a change or the system
// wakes; the controller acts on a new answer at once.
#include "app/controller/ScreenLockReader.h"
#include "tests/app/controller/ControllerHarness.h"
#include "tests/common/CategoryLog.h"
#include "tests/common/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvin::controller {
namespace {

using testing::PrivateSessionBus;

// One service object answering every call with the same reply, from a thread of its own. It may
// hold its replies until the test lets them go, or hold them for good (a hung service).
class Responder final : public QDBusVirtualObject {
public:
    explicit Responder(QVariant answer) : m_answer(std::move(answer)) {}

    void hold() {
        std::lock_guard lock(m_mutex);
        m_holding = true;
    }
    // Sends the replies held so far and answers at once from now on.
    void release() {
        std::lock_guard lock(m_mutex);
        m_holding = false;
        for (auto& [reply, connection] : m_held) connection.send(reply);
        m_held.clear();
    }
    int questions() const {
        std::lock_guard lock(m_mutex);
        return m_questions;
    }
    void setAnswer(QVariant answer) {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        std::lock_guard lock(m_mutex);
        ++m_questions;
        const auto reply = message.createReply(m_answer);
        if (m_holding)
            m_held.emplace_back(reply, connection);
        else
            connection.send(reply);
        return true;
    }

private:
    mutable std::mutex m_mutex;
    QVariant m_answer;
    bool m_holding = false;
    int m_questions = 0;
    std::vector<std::pair<QDBusMessage, QDBusConnection>> m_held;
};

// The stand-ins' own connection to the private bus, and the thread they answer from.
class LockServices {
public:
    static constexpr const char* kLogindPath = "/org/freedesktop/login1/session/auto";
    static constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";

    explicit LockServices(const std::string& address)
        : m_connection(QDBusConnection::connectToBus(QString::fromStdString(address), "lock-services")) {
        m_thread.start();
    }
    ~LockServices() {
        for (const auto* path : {kLogindPath, kScreenSaverPath}) m_connection.unregisterObject(path);
        m_thread.quit();
        m_thread.wait();
        QDBusConnection::disconnectFromBus("lock-services");
    }

    // logind's session ("LockedHint" through the properties interface).
    Responder& serveLogind(bool locked) {
        return serve(m_logind, "org.freedesktop.login1", kLogindPath,
                     QVariant::fromValue(QDBusVariant(locked)));
    }
    Responder& serveScreenSaver(bool active) {
        return serve(m_screenSaver, "org.freedesktop.ScreenSaver", kScreenSaverPath, QVariant(active));
    }

    // What logind and the screen saver announce: a session's properties under the session's own
    // path, the screen saver's state.
    void announceSessionProperty(const QString& name, bool value) {
        auto signal = QDBusMessage::createSignal("/org/freedesktop/login1/session/_32", "org.freedesktop.DBus.Properties",
                                                 "PropertiesChanged");
        signal << QString("org.freedesktop.login1.Session") << QVariantMap{{name, QVariant::fromValue(QDBusVariant(value))}}
               << QStringList();
        EXPECT_TRUE(m_connection.send(signal));
    }
    void announceScreenSaver(bool active) {
        auto signal = QDBusMessage::createSignal(kScreenSaverPath, "org.freedesktop.ScreenSaver", "ActiveChanged");
        signal << active;
        EXPECT_TRUE(m_connection.send(signal));
    }

private:
    Responder& serve(std::unique_ptr<Responder>& slot, const QString& service, const QString& path, QVariant answer) {
        slot = std::make_unique<Responder>(std::move(answer));
        slot->moveToThread(&m_thread);
        EXPECT_TRUE(m_connection.registerVirtualObject(path, slot.get()));
        EXPECT_TRUE(m_connection.registerService(service));
        return *slot;
    }

    QDBusConnection m_connection;
    QThread m_thread;
    std::unique_ptr<Responder> m_logind;
    std::unique_ptr<Responder> m_screenSaver;
};

// Who answers, and who tells of the lock.
struct LockTeller {
    const char* name;
    bool logindAnswers;
    bool screenSaverAnswers;
    bool logindLocks;  // else the screen saver
};
constexpr LockTeller kLockTellers[] = {
    {"logind's hint", true, false, true},
    {"the screen saver", false, true, false},
    {"the screen saver, logind's hint staying false", true, true, false},
};

class ScreenLock : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureApplication();
        ASSERT_FALSE(m_bus.address().empty()) << "dbus-daemon did not start";
        m_services = std::make_unique<LockServices>(m_bus.address());
    }
    void TearDown() override {
        m_services.reset();
        QDBusConnection::disconnectFromBus("client");
    }
    // The program's reader; both "buses" are the private one.
    std::unique_ptr<ScreenLockReader> reader() {
        const auto client = QDBusConnection::connectToBus(QString::fromStdString(m_bus.address()), "client");
        return std::make_unique<ScreenLockReader>(client, client);
    }
    Responder& serveLogind(bool locked) { return m_services->serveLogind(locked); }
    Responder& serveScreenSaver(bool active) { return m_services->serveScreenSaver(active); }
    LockServices& services() { return *m_services; }

    // Fresh stand-ins, those of `teller` that answer, all saying unlocked; gives the one that
    // tells of the lock.
    Responder& serve(const LockTeller& teller) {
        m_services.reset();
        m_services = std::make_unique<LockServices>(m_bus.address());
        Responder* logind = teller.logindAnswers ? &serveLogind(false) : nullptr;
        Responder* screenSaver = teller.screenSaverAnswers ? &serveScreenSaver(false) : nullptr;
        return teller.logindLocks ? *logind : *screenSaver;
    }
    // What `service` says from now on, without telling anyone.
    static void say(Responder& service, bool logind, bool locked) {
        service.setAnswer(logind ? QVariant::fromValue(QDBusVariant(locked)) : QVariant(locked));
    }
    // The screen locks or unlocks, as the service that tells of it says and announces.
    void setLocked(Responder& service, bool logind, bool locked) {
        say(service, logind, locked);
        if (logind)
            services().announceSessionProperty("LockedHint", locked);
        else
            services().announceScreenSaver(locked);
    }

    PrivateSessionBus m_bus;
    std::unique_ptr<LockServices> m_services;
};

TEST_F(ScreenLock, aSlowLogindNeverHoldsTheMainThreadAndItsAnswerIsKept) {
    auto& logind = serveLogind(true);
    logind.hold();
    const auto locks = reader();

    // The main thread's timer keeps ticking while logind sits on the question.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    EXPECT_EQ(locks->read(), false) << "nothing heard yet: unlocked";
    EXPECT_TRUE(locks->asking());
    ASSERT_TRUE(testing::waitUntil([&] { return logind.questions() == 1; }, 5000));
    quorvin::testing::ControllerHarness::settle(200);
    EXPECT_GE(ticks, 5);
    EXPECT_EQ(locks->read(), false);
    EXPECT_EQ(logind.questions(), 1) << "one question out at a time";

    logind.release();
    ASSERT_TRUE(testing::waitUntil([&] { return !locks->asking(); }, 5000));
    EXPECT_EQ(locks->read(), true);
}

TEST_F(ScreenLock, aHungLogindDoesNotHoldBackTheScreenSaversLock) {
    serveLogind(false).hold();  // never answers
    serveScreenSaver(true);
    const auto locks = reader();
    EXPECT_EQ(locks->read(), false);
    EXPECT_TRUE(testing::waitUntil([&] { return locks->read() == true; }, ScreenLockReader::kCallTimeoutMilliseconds / 2));
    EXPECT_TRUE(locks->asking()) << "logind's question is still out";
    ASSERT_TRUE(testing::waitUntil([&] { return !locks->asking(); }, ScreenLockReader::kCallTimeoutMilliseconds * 3));
    EXPECT_EQ(locks->read(), true);
}

TEST_F(ScreenLock, lockedWhenEitherSaysSoAndUnlockedWhereNeitherAnswers) {
    struct Case {
        const char* name;
        std::optional<bool> logind, screenSaver;
        bool expected;
    };
    const Case cases[] = {
        {"logind's hint false, the screen saver on", false, true, true},
        {"logind's hint true, the screen saver off", true, false, true},
        {"both unlocked", false, false, false},
        {"only the screen saver", std::nullopt, true, true},
        {"neither", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        m_services.reset();
        m_services = std::make_unique<LockServices>(m_bus.address());
        if (c.logind) serveLogind(*c.logind);
        if (c.screenSaver) serveScreenSaver(*c.screenSaver);
        const auto locks = reader();
        locks->read();
        ASSERT_TRUE(testing::waitUntil([&] { return !locks->asking(); }, 5000)) << c.name;
        EXPECT_EQ(locks->read(), c.expected) << c.name;
    }
}

// A service that answers with a wrong type ("true" as text) is not read as locked, and is said once
// however often it answers so; the right type is still read.
TEST_F(ScreenLock, anAnswerOfAWrongTypeIsIgnoredAndSaidOnce) {
    for (const auto& c : {kLockTellers[0], kLockTellers[1]}) {
        auto& service = serve(c);
        const QVariant text(QStringLiteral("true"));
        service.setAnswer(c.logindLocks ? QVariant::fromValue(QDBusVariant(text)) : text);
        const auto readOnce = [&] {
            const auto locks = reader();
            locks->read();
            EXPECT_TRUE(testing::waitUntil([&] { return !locks->asking(); }, 5000)) << c.name;
            return locks->read();
        };
        {
            testing::CategoryLog said("DBus");
            EXPECT_NE(readOnce(), true) << c.name;
            EXPECT_NE(readOnce(), true) << c.name;
            EXPECT_EQ(said.count(), 1) << c.name;
        }
        say(service, c.logindLocks, true);
        EXPECT_EQ(readOnce(), true) << c.name;
    }
}

TEST_F(ScreenLock, anIdleReaderAsksOnceAndAgainOnlyWhenALockIsAnnounced) {
    for (const auto& c : kLockTellers) {
        auto& service = serve(c);
        const auto locks = reader();
        locks->read();
        ASSERT_TRUE(testing::waitUntil([&] { return !locks->asking(); }, 5000)) << c.name;
        for (int read = 0; read < 20; ++read) {
            EXPECT_EQ(locks->read(), false) << c.name;
            quorvin::testing::ControllerHarness::settle(10);
        }
        services().announceSessionProperty("IdleHint", true);
        quorvin::testing::ControllerHarness::settle(200);
        EXPECT_EQ(service.questions(), 1) << c.name << ": reads and other news send no question";

        setLocked(service, c.logindLocks, true);
        EXPECT_TRUE(testing::waitUntil([&] { return locks->read() == true; }, 5000)) << c.name;
        EXPECT_EQ(service.questions(), 2) << c.name;
    }
}

// The desktop's news of a lock reaches the controller before the reader's answer does; the answer,
// when it comes, suspends the take-over at once. Here no timer of the controller ever fires (its
// sleeps wait for a fake timeline that never moves), so only the answer itself can act.
TEST_F(ScreenLock, aLockSuspendsTheTakeOverAsSoonAsTheReaderKnowsIt) {
    for (const auto& c : kLockTellers) {
        auto& service = serve(c);
        quorvin::testing::ControllerHarness harness;
        auto deps = harness.dependencies();
        deps.readScreenLockFrom(std::shared_ptr<ScreenLockReader>(reader()));
        const auto controller = std::make_unique<AudioController>(true, true, false, std::move(deps));
        controller->setAutomaticSourceEnabled(true);
        controller->updateAudioLifecycle();  // the first read asks
        ASSERT_TRUE(testing::waitUntil([&] { return service.questions() == 1; }, 5000)) << c.name;
        quorvin::testing::ControllerHarness::settle(100);
        controller->startExternalSession(quorvin::testing::kPlayer);
        ASSERT_TRUE(controller->externalSource().has_value()) << c.name;
        ASSERT_FALSE(controller->externalAudioSuspended()) << c.name;

        for (const bool locked : {true, false}) {
            setLocked(service, c.logindLocks, locked);
            EXPECT_TRUE(testing::waitUntil([&] { return controller->externalAudioSuspended() == locked; }, 5000))
                << c.name << (locked ? ": the lock" : ": the unlock") << " was not acted on";
        }
        EXPECT_FALSE(controller->externalSource().has_value()) << c.name << ": the lock stopped the take-over";
        EXPECT_EQ(controller->externalConnectionStatus().detail, "系统已恢复，等待重新确认音源。") << c.name;
    }
}

// What the reader heard before a sleep says nothing about the screen after it: the wake asks both
// services again, and the sound stays out of processing until they have answered. Here the screen
// saver came on while the system slept without the program hearing of it.
TEST_F(ScreenLock, aWakeAsksAgainAndStaysSuspendedUntilTheAnswersCome) {
    auto& logind = serveLogind(false);
    auto& screenSaver = serveScreenSaver(false);
    quorvin::testing::ControllerHarness harness;
    auto deps = harness.dependencies();
    const std::shared_ptr<ScreenLockReader> locks = reader();
    deps.readScreenLockFrom(locks);
    const auto controller = std::make_unique<AudioController>(true, true, false, std::move(deps));
    controller->setAutomaticSourceEnabled(true);
    controller->updateAudioLifecycle();
    ASSERT_TRUE(testing::waitUntil([&] { return screenSaver.questions() == 1 && logind.questions() == 1; }, 5000));
    quorvin::testing::ControllerHarness::settle(100);
    ASSERT_FALSE(controller->externalAudioSuspended());

    controller->setSystemSleeping(true);
    say(screenSaver, false, true);
    logind.hold();
    controller->setSystemSleeping(false);
    EXPECT_TRUE(controller->externalAudioSuspended());
    EXPECT_EQ(locks->read(), std::nullopt) << "nothing heard since the wake";
    EXPECT_TRUE(testing::waitUntil([&] { return screenSaver.questions() == 2 && logind.questions() == 2; }, 5000))
        << "the wake asks both again";
    EXPECT_TRUE(testing::waitUntil([&] { return locks->read() == true; }, 5000))
        << "the screen saver's answer is enough for a lock while logind's is out";
    EXPECT_TRUE(controller->externalAudioSuspended());
    EXPECT_EQ(controller->externalScreenLocked(), true);

    // Unlocked before the next sleep; after it, logind's answer is awaited before the sound returns.
    logind.release();
    setLocked(screenSaver, false, false);
    ASSERT_TRUE(testing::waitUntil([&] { return !controller->externalAudioSuspended(); }, 5000));
    controller->setSystemSleeping(true);
    logind.hold();
    controller->setSystemSleeping(false);
    quorvin::testing::ControllerHarness::settle(200);
    EXPECT_TRUE(controller->externalAudioSuspended()) << "logind has not answered since the wake";
    logind.release();
    EXPECT_TRUE(testing::waitUntil([&] { return !controller->externalAudioSuspended(); }, 5000));
    EXPECT_EQ(controller->externalConnectionStatus().detail, "系统已恢复，等待重新确认音源。");
}

}  // namespace
}  // namespace quorvin::controller
