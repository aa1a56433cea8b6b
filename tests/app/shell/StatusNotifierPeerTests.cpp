// The tray icon against a panel's watcher that breaks its interface, on a private D-Bus daemon: an
// answer to the registration that is not the empty one is not taken to show the icon, and is said
// once; the empty answer still is.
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

}  // namespace
}  // namespace quorvin::shell
