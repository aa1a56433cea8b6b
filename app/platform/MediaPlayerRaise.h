#pragma once
// Bringing a media application forward the way MPRIS offers it: the player on the session bus that
// belongs to the application (support::processBelongsToApplication of the process that owns its
// name) is asked to Raise, when it says it CanRaise. Every call is asynchronous with a time-out,
// so a player that hangs costs at most a few time-outs and never blocks the main thread.
#include <QDBusConnection>
#include <qcoro/qcorotask.h>

#include <string>

namespace quorvin::platform {

inline constexpr int kMediaPlayerCallTimeoutMilliseconds = 1000;

// True once a player of `application` that can raise has accepted Raise; false when no player of
// it runs, none can raise, or the bus is not there.
QCoro::Task<bool> raiseMediaPlayer(QDBusConnection bus, std::string application);

}  // namespace quorvin::platform
