/*
 * Reads the MPRIS players from the session bus through libdbus, picks one as the now-playing
 * client and sends it commands. readOwner drives the path: listPlayers connects on first use and
 * takes a snapshot, the history picks the client from it, and the client's process id is turned
 * into an application identity. Only a reading that gets as far as an identity leaves a name in
 * m_clientUniqueName, the sole target of sendToCurrentClient, so readOwner has to come first.
 * Calls are sent as pending calls and awaited later, which lets several share one time-out.
 */
#include "tools/now-playing-scout/MprisNowPlaying.h"

#include "app/support/ApplicationIdentity.h"
#include "app/support/XdgPaths.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dbus/dbus.h>
#include <memory>
#include <sys/stat.h>

namespace quorvin::scout {
namespace {

constexpr int kCallTimeoutMilliseconds = 700;  // three rounds stay within the 3-second alarm
constexpr std::string_view kPlayerPrefix = "org.mpris.MediaPlayer2.";
constexpr char kBusName[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
constexpr char kPlayerPath[] = "/org/mpris/MediaPlayer2";
constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
// Seek takes an offset relative to the current position in microseconds, so minus 5,000,000 goes
// back five seconds.
constexpr dbus_int64_t kRewindMicroseconds = -5'000'000;

struct MessageRelease {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageRelease>;

struct PendingRelease {
    void operator()(DBusPendingCall* pending) const { dbus_pending_call_unref(pending); }
};
using Pending = std::unique_ptr<DBusPendingCall, PendingRelease>;

Message busCall(const char* method, const char* argument) {
    Message message(dbus_message_new_method_call(kBusName, kBusPath, kBusName, method));
    if (message && argument != nullptr)
        dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID);
    return message;
}

Pending send(DBusConnection* connection, const Message& message) {
    DBusPendingCall* pending = nullptr;
    // libdbus can report success and still leave pending null when the connection is already
    // closed; await then treats the null Pending as no reply.
    if (!message || !dbus_connection_send_with_reply(connection, message.get(), &pending, kCallTimeoutMilliseconds))
        return nullptr;
    return Pending(pending);
}

// The reply of a pending call, or null for an error reply, a time-out or no call at all.
Message await(const Pending& pending) {
    if (!pending) return nullptr;
    dbus_pending_call_block(pending.get());
    Message reply(dbus_pending_call_steal_reply(pending.get()));
    // A time-out arrives as an error message that libdbus makes itself, so this one type test
    // covers it together with error replies from the bus or a player.
    if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return nullptr;
    return reply;
}

std::optional<std::string> stringArgument(const Message& reply) {
    DBusMessageIter iterator;
    if (!reply || !dbus_message_iter_init(reply.get(), &iterator)) return std::nullopt;
    // Properties.Get wraps its value in a variant while GetNameOwner and GetId return a bare
    // string; unwrapping one level serves both.
    if (dbus_message_iter_get_arg_type(&iterator) == DBUS_TYPE_VARIANT) {
        DBusMessageIter inner;
        dbus_message_iter_recurse(&iterator, &inner);
        iterator = inner;
    }
    if (dbus_message_iter_get_arg_type(&iterator) != DBUS_TYPE_STRING) return std::nullopt;
    const char* value = nullptr;
    dbus_message_iter_get_basic(&iterator, &value);
    // The pointer refers to memory inside the reply, so the text is copied before the message is
    // released.
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<pid_t> processIdArgument(const Message& reply) {
    DBusMessageIter iterator;
    if (!reply || !dbus_message_iter_init(reply.get(), &iterator)) return std::nullopt;
    if (dbus_message_iter_get_arg_type(&iterator) != DBUS_TYPE_UINT32) return std::nullopt;
    dbus_uint32_t value = 0;
    dbus_message_iter_get_basic(&iterator, &value);
    // pid_t is signed: 4294967295 would turn into -1, and 0 names no process, so both come back as
    // nullopt.
    if (value == 0 || value > static_cast<dbus_uint32_t>(INT32_MAX)) return std::nullopt;
    return static_cast<pid_t>(value);
}

std::optional<std::string> sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
        return std::string(address);
    // The standard per-user bus; never start a bus of our own (no autolaunch).
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return std::nullopt;
    const std::string path = std::string(runtime) + "/bus";
    struct stat status {};
    // Only an existing socket is accepted; with XDG_RUNTIME_DIR set to /run/user/1000 the result
    // is unix:path=/run/user/1000/bus.
    if (::stat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
    return "unix:path=" + path;
}

}  // namespace

MprisNowPlaying::MprisNowPlaying() {
    if (const auto folder = support::temporaryDirectory()) m_historyFile.emplace(*folder);
}

MprisNowPlaying::~MprisNowPlaying() {
    if (m_connection != nullptr) {
        // libdbus requires a private connection to be closed before its last reference is dropped.
        dbus_connection_close(m_connection);
        dbus_connection_unref(m_connection);
    }
}

bool MprisNowPlaying::connect() {
    // There is one attempt per object: after a failure, later calls return false at once instead
    // of trying the bus again.
    if (m_connectAttempted) return m_connection != nullptr;
    m_connectAttempted = true;
    const auto address = sessionBusAddress();
    if (!address) return false;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(address->c_str(), &error);
    if (connection == nullptr) {
        dbus_error_free(&error);
        return false;
    }
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    // Registering obtains the unique name that the bus requires before it routes other calls.
    // m_connection is set only after this succeeds, so a non-null pointer means a registered
    // connection.
    if (!dbus_bus_register(connection, &error)) {
        dbus_error_free(&error);
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        return false;
    }
    m_connection = connection;
    return true;
}

// nullopt means the bus could not be read; a bus without players gives a Reading with an empty
// list.
std::optional<MprisNowPlaying::Reading> MprisNowPlaying::listPlayers() {
    if (!connect()) return std::nullopt;
    // Anything the players say from here on is no older than this.
    const auto readAt = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    // The bus id is requested until one is known, and goes out before ListNames is awaited so that
    // both share one round. If no id comes back, m_busId stays empty and the next reading asks
    // again.
    const auto identity = m_busId.empty() ? send(m_connection, busCall("GetId", nullptr)) : nullptr;
    const auto names = await(send(m_connection, busCall("ListNames", nullptr)));
    if (!names) return std::nullopt;
    if (identity) m_busId = stringArgument(await(identity)).value_or("");

    std::vector<Player> players;
    DBusMessageIter iterator;
    if (dbus_message_iter_init(names.get(), &iterator) && dbus_message_iter_get_arg_type(&iterator) == DBUS_TYPE_ARRAY) {
        DBusMessageIter element;
        dbus_message_iter_recurse(&iterator, &element);
        while (dbus_message_iter_get_arg_type(&element) == DBUS_TYPE_STRING) {
            const char* name = nullptr;
            dbus_message_iter_get_basic(&element, &name);
            if (name != nullptr && std::string_view(name).substr(0, kPlayerPrefix.size()) == kPlayerPrefix)
                players.push_back(Player{name, {}, {}, {}});
            dbus_message_iter_next(&element);
        }
    }
    std::sort(players.begin(), players.end(), [](const Player& a, const Player& b) { return a.name < b.name; });

    // All questions go out at once, so a player that does not answer costs one time-out in total.
    struct Questions {
        // questions[i] belongs to players[i], so neither list may be reordered or shortened until
        // the answers are stored.
        Pending owner, pid, status;
    };
    std::vector<Questions> questions;
    for (const auto& player : players) {
        Message status(dbus_message_new_method_call(player.name.c_str(), kPlayerPath,
                                                    "org.freedesktop.DBus.Properties", "Get"));
        if (status) {
            const char* interface = kPlayerInterface;
            const char* property = "PlaybackStatus";
            dbus_message_append_args(status.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                     DBUS_TYPE_INVALID);
        }
        questions.push_back({send(m_connection, busCall("GetNameOwner", player.name.c_str())),
                             send(m_connection, busCall("GetConnectionUnixProcessID", player.name.c_str())),
                             send(m_connection, status)});
    }
    for (std::size_t i = 0; i < players.size(); ++i) {
        // Each answer may be missing on its own: without a process id or status the player stays
        // in the list, without an owner it is removed below.
        players[i].uniqueName = stringArgument(await(questions[i].owner)).value_or("");
        players[i].pid = processIdArgument(await(questions[i].pid));
        players[i].playbackStatus = stringArgument(await(questions[i].status)).value_or("");
    }
    // A name that changed hands meanwhile has no owner any more; it cannot be addressed safely.
    std::erase_if(players, [](const Player& player) { return player.uniqueName.empty(); });
    // The line server keeps this connection for its life: drop what no call claimed (a reply that
    // came after its time-out, the bus's own signals), so nothing piles up between readings.
    while (dbus_connection_dispatch(m_connection) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    return Reading{std::move(players), readAt};
}

OwnerReading MprisNowPlaying::readOwner() {
    // Cleared first, so that the early returns below leave no target from an earlier reading.
    m_clientUniqueName.clear();
    const auto players = listPlayers();
    if (!players) return OwnerReading{};
    const auto observe = [&](PlayerHistory& history) { return history.observe(m_busId, players->players, players->readAt); };
    // The shared history replaces the object's own copy when the update yields one; otherwise the
    // same observation goes into m_history, so the choice below also works without a file.
    if (auto shared = m_historyFile ? m_historyFile->update(observe) : std::nullopt) m_history = std::move(*shared);
    else observe(m_history);
    // From here on the bus was readable: the leading true sets this apart from the default reading
    // returned above, even when no client is found.
    OwnerReading reading{true, {}, false, {}};
    const auto client = m_history.client(players->players);
    if (!client) return reading;
    reading.playing = client->playbackStatus == "Playing";
    // Without a process id the playing state is still reported, but with no identity and no
    // command target.
    if (!client->pid) return reading;
    reading.bundleIdentifier = support::applicationIdentity(*client->pid);
    if (reading.bundleIdentifier.empty()) return reading;
    const auto parent = support::applicationIdentity(support::responsibleProcessId(*client->pid));
    if (parent != reading.bundleIdentifier) reading.parentApplicationBundleIdentifier = parent;
    m_clientUniqueName = client->uniqueName;
    return reading;
}

bool MprisNowPlaying::sendToCurrentClient(MediaCommand command) {
    if (m_connection == nullptr || m_clientUniqueName.empty()) return false;
    const char* method = command == MediaCommand::play ? "Play" : command == MediaCommand::pause ? "Pause" : "Seek";
    // Addressed to the unique connection name, so a player that took the name over meanwhile is
    // never the one that receives the command.
    Message message(dbus_message_new_method_call(m_clientUniqueName.c_str(), kPlayerPath, kPlayerInterface, method));
    if (!message) return false;
    if (command == MediaCommand::rewind5) {
        const dbus_int64_t offset = kRewindMicroseconds;
        dbus_message_append_args(message.get(), DBUS_TYPE_INT64, &offset, DBUS_TYPE_INVALID);
    }
    // Waits for the player's reply: an error or a time-out gives false, a method return gives
    // true, though the playback state is not read back.
    return await(send(m_connection, message)) != nullptr;
}

std::vector<std::pair<std::string, std::string>> MprisNowPlaying::inspectPlayers() {
    std::vector<std::pair<std::string, std::string>> lines;
    // Leaves the history and the command target untouched, so it can run between readOwner and a
    // command.
    if (const auto players = listPlayers()) {
        for (const auto& player : players->players) lines.emplace_back(player.name, player.playbackStatus);
    }
    return lines;
}

}  // namespace quorvin::scout
