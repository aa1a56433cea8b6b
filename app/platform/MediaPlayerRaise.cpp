/*
 * Finds the application's players among the names on the bus and tries them one at a time, in name
 * order, until one replies to Raise. The owning process of each candidate is looked up first, and
 * only a player whose process matches is asked for CanRaise and then Raise. A reply whose value is
 * needed passes a signature check before it is read, so an error, a time-out or an unexpected type
 * becomes an invalid QVariant, which skips that player or leaves the list empty.
 */
#include "app/platform/MediaPlayerRaise.h"

#include "app/platform/DBusSignature.h"
#include "app/support/ApplicationIdentity.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QStringList>
#include <qcoro/qcorodbus.h>

#include <vector>

namespace quorvin::platform {
namespace {

const QString kBus = QStringLiteral("org.freedesktop.DBus");
const QString kPlayerPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kPlayerPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRootInterface = QStringLiteral("org.mpris.MediaPlayer2");

QDBusMessage busCall(const QString& method) {
    return QDBusMessage::createMethodCall(kBus, QStringLiteral("/org/freedesktop/DBus"), kBus, method);
}

// The one argument of a reply whose signature is `expected`, or an invalid value for an error, a
// missing answer or one of another type.
QVariant onlyArgument(const QDBusMessage& reply, const char* expected, const char* peer, const char* kind) {
    if (!carriesSignature(reply, expected, peer, kind)) return {};
    return reply.arguments().constFirst();
}

// A property's value read with Get, when it has the signature `expected`.
QVariant property(const QDBusMessage& reply, const char* expected, const char* peer, const char* kind) {
    // Get wraps its answer in a variant, hence two checks: the reply must carry "v", then the
    // value inside must carry `expected`. An invalid outer value converts to an empty QDBusVariant
    // and so fails isValid().
    const auto value = onlyArgument(reply, "v", peer, kind).value<QDBusVariant>().variant();
    return value.isValid() && valueCarries(value, expected, peer, kind) ? value : QVariant();
}

}  // namespace

// Parameters taken by value live in the coroutine frame and stay valid across each co_await; a
// reference could dangle once the caller moved on.
QCoro::Task<bool> raiseMediaPlayer(QDBusConnection bus, std::string application) {
    if (!bus.isConnected() || application.empty()) co_return false;
    const QDBusPendingCall listing = bus.asyncCall(busCall(QStringLiteral("ListNames")), kMediaPlayerCallTimeoutMilliseconds);
    const QDBusMessage names = co_await listing;
    QStringList players;
    for (const auto& name : onlyArgument(names, "as", "the bus", "ListNames").toStringList())
        if (name.startsWith(kPlayerPrefix)) players << name;
    // ListNames promises no order, so sorting keeps the choice between several players of one
    // application stable.
    players.sort();

    // Who owns each name, asked all at once: a player that does not answer costs one time-out in total.
    std::vector<QDBusPendingCall> owners;
    for (const auto& player : players) {
        auto question = busCall(QStringLiteral("GetConnectionUnixProcessID"));
        question << player;
        owners.push_back(bus.asyncCall(question, kMediaPlayerCallTimeoutMilliseconds));
    }
    for (qsizetype i = 0; i < players.size(); ++i) {
        const QDBusMessage owner = co_await owners[static_cast<std::size_t>(i)];
        const auto processID = onlyArgument(owner, "u", "the bus", "GetConnectionUnixProcessID");
        // A name that left the bus since the listing has no process ID to give and is passed over
        // here.
        if (!processID.isValid() ||
            !support::processBelongsToApplication(static_cast<pid_t>(processID.toUInt()), application))
            continue;
        auto get = QDBusMessage::createMethodCall(players[i], kPlayerPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                  QStringLiteral("Get"));
        get << kRootInterface << QStringLiteral("CanRaise");
        const QDBusPendingCall asked = bus.asyncCall(get, kMediaPlayerCallTimeoutMilliseconds);
        const QDBusMessage canRaise = co_await asked;
        // An invalid QVariant converts to false, so a player that does not answer is skipped like
        // one that says no.
        if (!property(canRaise, "b", "a media player", "CanRaise").toBool()) continue;
        const QDBusPendingCall raising = bus.asyncCall(
            QDBusMessage::createMethodCall(players[i], kPlayerPath, kRootInterface, QStringLiteral("Raise")),
            kMediaPlayerCallTimeoutMilliseconds);
        const QDBusMessage raised = co_await raising;
        // An error or a time-out is not a ReplyMessage, and the loop then moves on to the next
        // player.
        if (raised.type() == QDBusMessage::ReplyMessage) co_return true;
    }
    co_return false;
}

}  // namespace quorvin::platform
