// The shell's peers breaking their interface, on a private D-Bus daemon. The tray icon: an answer
// to the registration that is not the empty one is not taken to show the icon, and is said once;
// the empty answer still is. The notification service: a notification id of the wrong type is said
// once, and the notification is not reported as missing.
#include "app/shell/AppUpdater.h"
#include "app/shell/StatusNotifierItem.h"
#include "tests/common/CategoryLog.h"
#include "tests/common/PrivateSessionBus.h"
#include "tests/common/QtTestSupport.h"
#include "tests/common/ScriptedDBusPeer.h"

#include <gtest/gtest.h>

namespace quorvin::shell {
namespace {

TEST(StatusNotifierPeer, aWatcherAnsweringTheRegistrationWithAValueIsNotTakenToShowTheIcon) {
    testing::ensureApplication();
    testing::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    const auto address = QString::fromStdString(bus.address());
    testing::ScriptedDBusPeer watcher(address, QString::fromLatin1(StatusNotifierItem::kWatcherService),
                                      QString::fromLatin1(StatusNotifierItem::kWatcherPath));
    watcher.answer("RegisterStatusNotifierItem", {QStringLiteral("registered")});
    ASSERT_TRUE(watcher.serve());
    const auto client = QDBusConnection::connectToBus(address, QStringLiteral("client"));

    // Registers a fresh item and waits for the watcher's answer to be read; whether it took it.
    const auto registers = [&] {
        StatusNotifierItem item(client, QStringLiteral("Quorvin"));
        const int before = watcher.answered();
        testing::waitUntil([&] { return watcher.answered() > before; }, 5000);
        testing::settle(100);
        EXPECT_TRUE(item.watcherMayBeThere());
        return item.registered();
    };
    {
        testing::CategoryLog said("DBus");
        EXPECT_FALSE(registers());
        EXPECT_FALSE(registers());
        EXPECT_EQ(said.count(), 1);
    }
    watcher.answer("RegisterStatusNotifierItem", {});
    EXPECT_TRUE(registers());
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
}

TEST(NotificationPeer, anIdOfTheWrongTypeIsSaidOnceAndTheNotificationIsNotReportedMissing) {
    testing::ensureApplication();
    testing::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    // The process's session bus is made on first use, from this address.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.address()));
    testing::ScriptedDBusPeer notifications(QString::fromStdString(bus.address()),
                                            QStringLiteral("org.freedesktop.Notifications"),
                                            QStringLiteral("/org/freedesktop/Notifications"));
    notifications.answer("Notify", {QStringLiteral("7")});
    ASSERT_TRUE(notifications.serve());

    const auto notify = [&] {
        const int before = notifications.answered();
        AppUpdater::showDesktopNotification(QStringLiteral("Quorvin"));
        testing::waitUntil([&] { return notifications.answered() > before; }, 5000);
        testing::settle(100);
    };
    {
        testing::CategoryLog said("DBus");
        testing::CategoryLog missing("Updates");
        notify();
        notify();
        EXPECT_EQ(said.count(), 1);
        EXPECT_EQ(missing.count(), 0) << "it was shown";
    }
    notifications.answer("Notify", {QVariant::fromValue(7u)});
    testing::CategoryLog said("DBus");
    notify();
    EXPECT_EQ(said.count(), 0);
}

}  // namespace
}  // namespace quorvin::shell
