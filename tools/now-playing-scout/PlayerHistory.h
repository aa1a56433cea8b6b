#pragma once
// Which MPRIS players were seen playing, and when each last started: the memory that makes the
// now-playing client the player that started playing last, also after it was paused while other
// players sit paused too. The bus keeps no such order, so every reading of the players adds to
// this history; it reads no clock and does no I/O (PlayerHistoryFile keeps it between runs).
#include "tools/now-playing-scout/MprisPlayer.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::scout {

struct PlayerHistory {
    // A player seen playing at least once, for as long as it stays on the bus.
    struct Entry {
        std::string connection;       // its unique bus name, never reused while the bus lives
        bool playing = false;         // as the newest reading that saw it found it
        // The reading that last found it turned to playing, or that found it playing on in the
        // place of the client that left.
        std::int64_t startedAt = 0;
        std::int64_t observedAt = 0;  // the newest reading that changed this entry
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    std::string busId;  // the bus these connections belong to
    std::vector<Entry> entries;
    // Of the players seen playing that left the bus, the one that started last. While it is later
    // than every player still there, the one of them that started last among those playing takes
    // its place, as if it had just started; until one plays, nobody is the client.
    std::optional<Entry> departed;

    // Adds a reading of the players on bus `bus`, started at `readAt`, to the history. Readings
    // may arrive out of order from several processes: what a newer reading already said about a
    // player is kept. A history of another bus is dropped first. True when the history changed.
    bool observe(const std::string& bus, const std::vector<MprisPlayer>& players, std::int64_t readAt);

    // The now-playing client among `players`, the reading last observed: the one that started
    // playing last, playing or paused, while it stays on the bus. Stopped or silent, it is nobody:
    // no player that started before it stands in for it; gone, a player still playing does (see
    // `departed`), never a paused one. When no player on this bus was ever seen playing, the only
    // paused player, which is then certainly the one paused last; several give nobody.
    std::optional<MprisPlayer> client(const std::vector<MprisPlayer>& players) const;

    friend bool operator==(const PlayerHistory&, const PlayerHistory&) = default;
};

// nullopt on any missing or mistyped field.
std::optional<PlayerHistory> playerHistoryFromJson(const nlohmann::json& object);
nlohmann::json toJson(const PlayerHistory& history);

}  // namespace quorvin::scout
