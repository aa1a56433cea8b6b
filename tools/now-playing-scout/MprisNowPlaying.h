#pragma once
// The now-playing client on Linux: an MPRIS player on the D-Bus session bus, chosen as the
// platform's now-playing application is: the player that started playing last, playing or
// paused, for as long as it stays on the bus (PlayerHistory; a desktop always has several
// players, every browser tab with media among them). Its identity is the application identity of
// the process that owns its bus connection (as the bus daemon reports it, not as the player
// claims); the parent application is the identity of the main process of the same program when
// that differs.
#include "tools/now-playing-scout/MprisPlayer.h"
#include "tools/now-playing-scout/NowPlayingProvider.h"
#include "tools/now-playing-scout/PlayerHistory.h"
#include "tools/now-playing-scout/PlayerHistoryFile.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct DBusConnection;

namespace quorvin::scout {

class MprisNowPlaying {
public:
    using Player = MprisPlayer;

    MprisNowPlaying();
    ~MprisNowPlaying();
    MprisNowPlaying(const MprisNowPlaying&) = delete;
    MprisNowPlaying& operator=(const MprisNowPlaying&) = delete;

    OwnerReading readOwner();
    bool sendToCurrentClient(MediaCommand command);
    std::vector<std::pair<std::string, std::string>> inspectPlayers();

private:
    bool connect();
    struct Reading {
        std::vector<Player> players;
        std::int64_t readAt = 0;  // steady clock, nanoseconds, taken before the players were asked
    };
    std::optional<Reading> listPlayers();

    DBusConnection* m_connection = nullptr;
    bool m_connectAttempted = false;
    std::string m_busId;
    std::string m_clientUniqueName;
    std::optional<PlayerHistoryFile> m_historyFile;  // none without a private temporary folder
    PlayerHistory m_history;                          // the last history this run saw or kept itself
};

}  // namespace quorvin::scout
