#pragma once
// The now-playing client on Linux: an MPRIS player on the D-Bus session bus.
//
// Choice of the client, deterministic for one state of the bus:
//  1. the players whose PlaybackStatus is "Playing"; among several, the one that connected to the
//     bus most recently (the highest unique connection name), as the one the user started last;
//  2. when none plays, the only "Paused" player, since that is then certainly the one paused last;
//     with several paused players the last one cannot be known and there is no client.
// Its identity is the application identity of the process that owns its bus connection (as the
// bus daemon reports it, not as the player claims); the parent application is the identity of the
// main process of the same program when that differs.
#include "tools/now-playing-scout/NowPlayingProvider.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct DBusConnection;

namespace quorvin::scout {

class MprisNowPlaying {
public:
    struct Player {
        std::string name;        // the well-known "org.mpris.MediaPlayer2.*" name
        std::string uniqueName;  // the bus connection that owns it
        std::optional<pid_t> pid;
        std::string playbackStatus;  // "" when the player did not answer
    };

    MprisNowPlaying();
    ~MprisNowPlaying();
    MprisNowPlaying(const MprisNowPlaying&) = delete;
    MprisNowPlaying& operator=(const MprisNowPlaying&) = delete;

    OwnerReading readOwner();
    bool sendToCurrentClient(MediaCommand command);
    std::vector<std::pair<std::string, std::string>> inspectPlayers();

    // The client among the players by the rule above; nullopt when there is none.
    static std::optional<Player> chooseClient(const std::vector<Player>& players);

private:
    bool connect();
    std::optional<std::vector<Player>> listPlayers();

    DBusConnection* m_connection = nullptr;
    bool m_connectAttempted = false;
    std::string m_clientUniqueName;
};

}  // namespace quorvin::scout
