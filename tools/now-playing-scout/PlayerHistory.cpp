#include "tools/now-playing-scout/PlayerHistory.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>
#include <tuple>

namespace quorvin::scout {
namespace {

constexpr std::string_view kPlaying = "Playing";
constexpr std::string_view kPaused = "Paused";

// ":1.42" → {1, 42}; unique names grow with each new connection to the bus.
std::vector<unsigned long> connectionOrder(std::string_view uniqueName) {
    std::vector<unsigned long> order;
    if (uniqueName.empty() || uniqueName.front() != ':') return order;
    uniqueName.remove_prefix(1);
    while (!uniqueName.empty()) {
        unsigned long part = 0;
        const auto [end, error] = std::from_chars(uniqueName.data(), uniqueName.data() + uniqueName.size(), part);
        if (error != std::errc()) break;
        order.push_back(part);
        uniqueName.remove_prefix(static_cast<std::size_t>(end - uniqueName.data()));
        if (!uniqueName.empty() && uniqueName.front() == '.') uniqueName.remove_prefix(1);
        else break;
    }
    return order;
}

// Which of two players started later; seen starting in the same reading, the later connection.
std::tuple<std::int64_t, std::vector<unsigned long>> startOrder(const PlayerHistory::Entry& entry) {
    return {entry.startedAt, connectionOrder(entry.connection)};
}

// While the player that started last has left and nobody started after it, the one that started
// last of those playing now takes its place, as if it started now. Paused players stay behind it:
// one paused before it started was never the one to resume. True when one took it.
bool takeDepartedPlace(PlayerHistory& history, const std::map<std::string, std::optional<bool>>& connections,
                       std::int64_t readAt) {
    if (!history.departed) return false;
    PlayerHistory::Entry* successor = nullptr;
    for (auto& entry : history.entries) {
        // One that started after it is the client by its own start.
        if (startOrder(entry) > startOrder(*history.departed)) return false;
        const auto found = connections.find(entry.connection);
        const bool playingNow = found != connections.end() && found->second.value_or(false);
        if (!playingNow || entry.observedAt > readAt) continue;  // a newer reading's word stands
        if (successor == nullptr || startOrder(entry) > startOrder(*successor)) successor = &entry;
    }
    if (successor == nullptr) return false;
    successor->startedAt = readAt;
    successor->observedAt = readAt;
    return true;
}

std::optional<PlayerHistory::Entry> entryFromJson(const nlohmann::json& player) {
    if (!player.is_object()) return std::nullopt;
    const auto connection = player.find("connection");
    const auto playing = player.find("playing");
    const auto started = player.find("startedAt");
    const auto observed = player.find("observedAt");
    if (connection == player.end() || !connection->is_string() || playing == player.end() || !playing->is_boolean() ||
        started == player.end() || !started->is_number_integer() || observed == player.end() ||
        !observed->is_number_integer())
        return std::nullopt;
    return PlayerHistory::Entry{connection->get<std::string>(), playing->get<bool>(), started->get<std::int64_t>(),
                                observed->get<std::int64_t>()};
}

nlohmann::json entryJson(const PlayerHistory::Entry& entry) {
    return {{"connection", entry.connection},
            {"playing", entry.playing},
            {"startedAt", entry.startedAt},
            {"observedAt", entry.observedAt}};
}

}  // namespace

bool PlayerHistory::observe(const std::string& bus, const std::vector<MprisPlayer>& players, std::int64_t readAt) {
    bool changed = false;
    if (bus != busId) {
        *this = PlayerHistory{bus, {}, std::nullopt};
        changed = true;
    }
    // One connection may own several player names; it plays when any of them does, and a
    // connection none of whose names answered teaches nothing.
    std::map<std::string, std::optional<bool>> connections;
    for (const auto& player : players) {
        auto& playing = connections[player.uniqueName];
        if (player.playbackStatus.empty()) continue;
        playing = playing.value_or(false) || player.playbackStatus == kPlaying;
    }
    for (const auto& [connection, playing] : connections) {
        if (!playing) continue;
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const Entry& known) { return known.connection == connection; });
        if (entry == entries.end()) {
            if (!*playing) continue;
            entries.push_back(Entry{connection, true, readAt, readAt});
            changed = true;
        } else if (entry->observedAt <= readAt && entry->playing != *playing) {
            entry->playing = *playing;
            if (*playing) entry->startedAt = readAt;
            entry->observedAt = readAt;
            changed = true;
        }
    }
    // A player that left leaves the order, and the latest of those that left keeps every older
    // player from standing in for it. An entry a newer reading made stays, whatever this older
    // reading missed.
    const auto removed = std::erase_if(entries, [&](const Entry& entry) {
        if (entry.observedAt >= readAt || connections.contains(entry.connection)) return false;
        if (!departed || startOrder(entry) > startOrder(*departed)) departed = entry;
        return true;
    });
    return takeDepartedPlace(*this, connections, readAt) || changed || removed > 0;
}

std::optional<MprisPlayer> PlayerHistory::client(const std::vector<MprisPlayer>& players) const {
    const MprisPlayer* latest = nullptr;
    const Entry* latestEntry = nullptr;
    for (const auto& player : players) {
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const Entry& known) { return known.connection == player.uniqueName; });
        if (entry == entries.end()) continue;
        // Of one connection's names, one that plays.
        if (latest == nullptr || startOrder(*entry) > startOrder(*latestEntry) ||
            (entry->connection == latestEntry->connection && player.playbackStatus == kPlaying)) {
            latest = &player;
            latestEntry = &*entry;
        }
    }
    if (departed && (latest == nullptr || startOrder(*departed) > startOrder(*latestEntry))) return std::nullopt;
    if (latest != nullptr) {
        if (latest->playbackStatus == kPlaying || latest->playbackStatus == kPaused) return *latest;
        return std::nullopt;
    }
    const MprisPlayer* onlyPaused = nullptr;
    int pausedCount = 0;
    for (const auto& player : players) {
        if (player.playbackStatus != kPaused) continue;
        ++pausedCount;
        onlyPaused = &player;
    }
    if (pausedCount == 1) return *onlyPaused;
    return std::nullopt;
}

std::optional<PlayerHistory> playerHistoryFromJson(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto bus = object.find("bus");
    const auto players = object.find("players");
    const auto departed = object.find("departed");
    if (bus == object.end() || !bus->is_string() || players == object.end() || !players->is_array() ||
        departed == object.end())
        return std::nullopt;
    PlayerHistory history{bus->get<std::string>(), {}, std::nullopt};
    for (const auto& player : *players) {
        auto entry = entryFromJson(player);
        if (!entry) return std::nullopt;
        history.entries.push_back(std::move(*entry));
    }
    if (!departed->is_null()) {
        history.departed = entryFromJson(*departed);
        if (!history.departed) return std::nullopt;
    }
    return history;
}

nlohmann::json toJson(const PlayerHistory& history) {
    auto players = nlohmann::json::array();
    for (const auto& entry : history.entries) players.push_back(entryJson(entry));
    return {{"bus", history.busId},
            {"players", players},
            {"departed", history.departed ? entryJson(*history.departed) : nlohmann::json(nullptr)}};
}

}  // namespace quorvin::scout
