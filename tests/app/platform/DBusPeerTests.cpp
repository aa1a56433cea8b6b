// Peers that break their interface: each answer or signal of a wrong inner type is ignored without
// a crash and said once, and the right type is still read. Stand-ins on a private D-Bus daemon.
#include "app/platform/DesktopAppearance.h"
#include "app/platform/MediaPlayerRaise.h"
#include "app/platform/SleepInhibitors.h"
#include "app/platform/WorkspaceNotifications.h"
#include "app/support/ApplicationIdentity.h"
#include "tests/common/CategoryLog.h"
#include "tests/common/PrivateSessionBus.h"
#include "tests/common/QtTestSupport.h"
#include "tests/common/ScriptedDBusPeer.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <functional>
#include <qcoro/qcorotask.h>
#include <gtest/gtest.h>
#include <ostream>
#include <unistd.h>

namespace quorvin::platform {
namespace {

using testing::ScriptedDBusPeer;
using TextTable = QMap<QString, QMap<QString, QString>>;        // a{sa{ss}}
using SettingsTable = QMap<QString, QVariantMap>;              // a{sa{sv}}
// Both the answer to GetSessionByPID and the PropertiesChanged signal use this path, so the lock
// hint comes from the very session the peer named.
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_32");

// Waits until the peer answered once more than `before`, then a little for the answer to be read.
void waitForAnswer(ScriptedDBusPeer& peer, int before) {
    // Measuring against an earlier count makes a second read on the same peer wait for a new
    // answer instead of being satisfied by the first. A timeout is not reported here; the caller's
    // own check then fails.
    testing::waitUntil([&] { return peer.answered() > before; }, 5000);
    testing::settle(100);
}

// What the program makes of a peer's answer once: true when it took it.
using Reads = std::function<bool(QDBusConnection bus, ScriptedDBusPeer& peer, bool wrong)>;

// One row of the table: where the peer is served, how it answers and how the program reads it. The
// test runs the same row with the wrong type and then the right one, so each row shows both
// refusal and acceptance.
struct PeerCase {
    const char* name;
    QString service;
    QString path;
    // Sets the peer's answers, of the wrong or the right type.
    std::function<void(ScriptedDBusPeer& peer, bool wrong)> script;
    Reads reads;
    // GoogleTest finds this through argument-dependent lookup and prints the row's name in place
    // of the object's raw bytes.
    friend void PrintTo(const PeerCase& c, std::ostream* out) { *out << c.name; }
};

bool readsSettings(QDBusConnection bus, ScriptedDBusPeer& peer, bool) {
    DesktopAppearance appearance;
    // Taken before follow() sends anything, so that even a very quick answer counts as new.
    const int before = peer.answered();
    appearance.follow(bus);
    waitForAnswer(peer, before);
    return appearance.dark();
}

// True only when the callback brought result 0 and exactly one inhibitor is held. One connection
// serves as both buses, so the kind alone decides who is asked: displayIdle goes to the screen
// saver, idleSleep to logind.
bool takesInhibitor(SleepInhibitors::Kind kind, QDBusConnection bus) {
    SleepInhibitors inhibitors(bus, bus);
    std::optional<SleepInhibitors::Result> answer;
    inhibitors.create(kind, QStringLiteral("why"), [&](SleepInhibitors::Result result) { answer = result; });
    testing::waitUntil([&] { return answer.has_value(); }, 5000);
    return answer && answer->result == 0 && inhibitors.heldCount() == 1;
}

// Here the fault lies in a signal and not in an answer, so `wrong` picks the type of LockedHint
// sent. A lock is recognised by the screensDidSleep notification it causes.
bool hearsLock(QDBusConnection bus, ScriptedDBusPeer& peer, bool wrong) {
    WorkspaceNotificationCenter center;
    int locks = 0;
    center.addObserver(WorkspaceNotification::screensDidSleep, [&](auto) { ++locks; });
    SessionWorkspaceEvents events(center, bus, bus);
    testing::settle(100);  // the signal match reaches the daemon
    // Not a lock: a wrong type must not be read as one ("no" as text would be true).
    const QVariant locked = wrong ? QVariant(QStringLiteral("no")) : QVariant(true);
    peer.signal(kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
                {QStringLiteral("org.freedesktop.login1.Session"), QVariantMap{{QStringLiteral("LockedHint"), locked}},
                 QStringList{}});
    // With the wrong type this wait runs to its end, since no lock may come; that is why it is
    // shorter than the waits for an answer that is due.
    testing::waitUntil([&] { return locks > 0; }, 500);
    return locks > 0;
}

// The write end of a fresh pipe, as a real descriptor to hand out. QDBusUnixFileDescriptor keeps a
// duplicate, so both raw ends can be closed here and the duplicate stays open. If pipe() fails the
// result is an invalid QVariant.
QVariant descriptor() {
    int ends[2];
    if (::pipe(ends) != 0) return {};
    const QDBusUnixFileDescriptor handedOut(ends[1]);
    ::close(ends[0]);
    ::close(ends[1]);
    return QVariant::fromValue(handedOut);
}

class WrongPeer : public ::testing::TestWithParam<PeerCase> {
protected:
    void SetUp() override {
        testing::ensureApplication();
        // Qt can only marshal these nested maps once they are registered, so this must come before
        // a peer answers with one.
        qDBusRegisterMetaType<TextTable>();
        qDBusRegisterMetaType<SettingsTable>();
        ASSERT_FALSE(m_bus.address().empty()) << "dbus-daemon did not start";
    }
    // Qt keeps named connections for the whole process. Without this the next test's client()
    // would get the connection to this test's daemon, whatever address it passed.
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("client")); }
    QDBusConnection client() {
        return QDBusConnection::connectToBus(QString::fromStdString(m_bus.address()), QStringLiteral("client"));
    }
    testing::PrivateSessionBus m_bus;
};

TEST_P(WrongPeer, isIgnoredAndSaidOnceWhileTheRightTypeIsRead) {
    const auto& c = GetParam();
    ScriptedDBusPeer peer(QString::fromStdString(m_bus.address()), c.service, c.path);
    // Scripted before serving, so the first call already finds its answer.
    c.script(peer, true);
    ASSERT_TRUE(peer.serve());
    {
        // Lives only in this block, so messages from the later read of the right type are not
        // counted.
        testing::CategoryLog said("DBus");
        EXPECT_FALSE(c.reads(client(), peer, true));
        // A second reader built from scratch must stay silent, so the memory of what was said has
        // to outlast a single reader.
        EXPECT_FALSE(c.reads(client(), peer, true));
        EXPECT_EQ(said.count(), 1) << "once for this peer and kind";
    }
    // The same peer keeps running under the same name and only its answers change: having been
    // refused twice must not shut it out.
    c.script(peer, false);
    EXPECT_TRUE(c.reads(client(), peer, false));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WrongPeer,
    ::testing::Values(
        PeerCase{"settingsPortalReadAll", "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                 [](ScriptedDBusPeer& peer, bool wrong) {
                     // The wrong table holds plain text where variants belong. It carries three
                     // settings in two namespaces, yet the whole answer may cause only one
                     // message.
                     const QVariant all =
                         wrong ? QVariant::fromValue(TextTable{
                                     {"org.freedesktop.appearance", {{"color-scheme", "1"}, {"contrast", "1"}}},
                                     {"org.gnome.desktop.interface", {{"enable-animations", "false"}}}})
                               : QVariant::fromValue(SettingsTable{
                                     {"org.freedesktop.appearance", {{"color-scheme", QVariant::fromValue(1u)}}}});
                     peer.answer("ReadAll", {all});
                 },
                 readsSettings},
        PeerCase{"screenSaverInhibit", "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                 [](ScriptedDBusPeer& peer, bool wrong) {
                     // The cookie is an unsigned number; the text "7" would convert to the same
                     // value, so the type itself has to be checked.
                     peer.answer("Inhibit", {wrong ? QVariant(QStringLiteral("7")) : QVariant::fromValue(7u)});
                     peer.answer("UnInhibit", {});
                 },
                 [](QDBusConnection bus, ScriptedDBusPeer&, bool) {
                     return takesInhibitor(SleepInhibitors::Kind::displayIdle, bus);
                 }},
        PeerCase{"logindInhibit", "org.freedesktop.login1", "/org/freedesktop/login1",
                 [](ScriptedDBusPeer& peer, bool wrong) {
                     // The wrong answer is a plain 3, which could pass for a descriptor number if
                     // only its value were looked at.
                     peer.answer("Inhibit", {wrong ? QVariant::fromValue(3u) : descriptor()});
                 },
                 [](QDBusConnection bus, ScriptedDBusPeer&, bool) {
                     return takesInhibitor(SleepInhibitors::Kind::idleSleep, bus);
                 }},
        PeerCase{"logindLockedHint", "org.freedesktop.login1", "/org/freedesktop/login1",
                 [](ScriptedDBusPeer& peer, bool) {
                     // This answer is right in both runs, because the session must be found before
                     // its signal can be judged; hearsLock sends the wrong type.
                     peer.answer("GetSessionByPID", {QVariant::fromValue(QDBusObjectPath(kSessionPath))});
                 },
                 hearsLock},
        // A player of this very process, so that it counts as the application's own.
        PeerCase{"mediaPlayerCanRaise", "org.mpris.MediaPlayer2.scripted", "/org/mpris/MediaPlayer2",
                 [](ScriptedDBusPeer& peer, bool wrong) {
                     const QVariant canRaise = wrong ? QVariant(QStringLiteral("true")) : QVariant(true);
                     // The outer variant is what Get calls for in both runs. Only the value inside
                     // differs, and the text "true" would convert to true if its type went
                     // unchecked.
                     peer.answer("Get", {QVariant::fromValue(QDBusVariant(canRaise))});
                     peer.answer("Raise", {});
                 },
                 [](QDBusConnection bus, ScriptedDBusPeer&, bool) {
                     // raiseMediaPlayer is a coroutine; waitFor runs the event loop until it
                     // finishes and gives back its result.
                     return QCoro::waitFor(raiseMediaPlayer(bus, support::applicationIdentity(::getpid())));
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvin::platform
