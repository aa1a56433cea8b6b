// Which MPRIS player is the now-playing client: the history of readings that orders players by
// when they started playing, and the file that lets every run of the helper share it.
#include "tools/now-playing-scout/PlayerHistory.h"
#include "tools/now-playing-scout/PlayerHistoryFile.h"

#include "tests/common/TemporaryHome.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

namespace quorvin::scout {
namespace {

constexpr const char* kBus = "5a1e0c0ffee";

MprisPlayer player(const char* suffix, const char* unique, const char* status) {
    return {std::string("org.mpris.MediaPlayer2.") + suffix, unique, 100, status};
}

// Readings of the bus one second apart, and the client after the last of them.
struct ClientCase {
    const char* name;
    std::vector<std::vector<MprisPlayer>> readings;
    std::optional<std::string> chosen;  // the well-known name's suffix
};

void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.name; }

class ClientChoiceTest : public ::testing::TestWithParam<ClientCase> {};

TEST_P(ClientChoiceTest, isThePlayerThatStartedPlayingLast) {
    PlayerHistory history;
    std::int64_t now = 1'000'000'000;
    std::optional<MprisPlayer> client;
    for (const auto& reading : GetParam().readings) {
        history.observe(kBus, reading, now += 1'000'000'000);
        client = history.client(reading);
    }
    EXPECT_EQ(client ? std::optional(client->name.substr(23)) : std::nullopt, GetParam().chosen);
}

// a and b stand for a browser tab and a podcast player, c for a third player.
INSTANTIATE_TEST_SUITE_P(
    Table, ClientChoiceTest,
    ::testing::Values(
        ClientCase{"none", {{}}, std::nullopt},
        ClientCase{"onePlaying", {{player("mpv", ":1.5", "Playing")}}, "mpv"},
        ClientCase{"playingBeatsPaused", {{player("a", ":1.9", "Paused"), player("b", ":1.4", "Playing")}}, "b"},
        // Seen starting in the same reading, ":1.10" connected after ":1.9": numbers, not text.
        ClientCase{"laterConnectionOfPlayersSeenStartingTogether",
                   {{player("a", ":1.10", "Playing"), player("b", ":1.9", "Playing")}}, "a"},
        ClientCase{"orderOfListingDoesNotMatter", {{player("b", ":1.9", "Playing"), player("a", ":1.10", "Playing")}}, "a"},
        ClientCase{"onlyPausedOneWhenNothingWasSeenPlaying",
                   {{player("a", ":1.3", "Stopped"), player("b", ":1.4", "Paused")}}, "b"},
        ClientCase{"severalPausedAndNothingSeenPlayingIsUnknown",
                   {{player("a", ":1.3", "Paused"), player("b", ":1.4", "Paused")}}, std::nullopt},
        ClientCase{"stoppedOrSilentIsNone", {{player("a", ":1.3", "Stopped"), player("b", ":1.4", "")}}, std::nullopt},
        // The desktop of the report: a tab sits paused, the podcast plays and is paused at the end of the turn.
        ClientCase{"pausedAfterPlayingStaysTheClient",
                   {{player("a", ":1.3", "Paused"), player("b", ":1.4", "Playing")},
                    {player("a", ":1.3", "Paused"), player("b", ":1.4", "Paused")}},
                   "b"},
        ClientCase{"startedLastBeatsConnectedLast",
                   {{player("a", ":1.20", "Playing"), player("b", ":1.4", "Paused")},
                    {player("a", ":1.20", "Paused"), player("b", ":1.4", "Paused")},
                    {player("a", ":1.20", "Paused"), player("b", ":1.4", "Playing")},
                    {player("a", ":1.20", "Paused"), player("b", ":1.4", "Paused")}},
                   "b"},
        // The platform's now-playing application is the one that started last, not any that plays.
        ClientCase{"pausedLatestStaysTheClientWhileAnOlderOnePlays",
                   {{player("a", ":1.3", "Playing"), player("b", ":1.4", "Paused")},
                    {player("a", ":1.3", "Playing"), player("b", ":1.4", "Playing")},
                    {player("a", ":1.3", "Playing"), player("b", ":1.4", "Paused")}},
                   "b"},
        ClientCase{"playingAgainMakesItTheLatest",
                   {{player("a", ":1.3", "Playing"), player("b", ":1.4", "Paused")},
                    {player("a", ":1.3", "Paused"), player("b", ":1.4", "Playing")},
                    {player("a", ":1.3", "Playing"), player("b", ":1.4", "Paused")},
                    {player("a", ":1.3", "Paused"), player("b", ":1.4", "Paused")}},
                   "a"},
        ClientCase{"threePlayers",
                   {{player("a", ":1.3", "Paused"), player("c", ":1.5", "Paused")},
                    {player("a", ":1.3", "Paused"), player("b", ":1.4", "Playing"), player("c", ":1.5", "Paused")},
                    {player("a", ":1.3", "Paused"), player("b", ":1.4", "Paused"), player("c", ":1.5", "Paused")}},
                   "b"},
        // Nobody stands in for a client that quit: the paused tab was never the one to resume.
        ClientCase{"quitWhilePausedLeavesNoClient",
                   {{player("a", ":1.3", "Paused"), player("b", ":1.4", "Playing")},
                    {player("a", ":1.3", "Paused"), player("b", ":1.4", "Paused")},
                    {player("a", ":1.3", "Paused")}},
                   std::nullopt},
        ClientCase{"olderPlayerDoesNotStandInForOneThatQuit",
                   {{player("a", ":1.3", "Playing"), player("b", ":1.4", "Paused")},
                    {player("a", ":1.3", "Paused"), player("b", ":1.4", "Playing")},
                    {player("a", ":1.3", "Paused"), player("b", ":1.4", "Paused")},
                    {player("a", ":1.3", "Paused")}},
                   std::nullopt},
        // The desktop of the report: the podcast plays on while a tab that started later is closed.
        // It takes the tab's place, and keeps it once it is paused at the end of the turn.
        ClientCase{"playingOnWhenTheClientQuitsTakesItsPlace",
                   {{player("a", ":1.3", "Playing")},
                    {player("a", ":1.3", "Playing"), player("b", ":1.4", "Playing")},
                    {player("a", ":1.3", "Playing")},
                    {player("a", ":1.3", "Paused")}},
                   "a"},
        ClientCase{"playingOnWhenAPausedClientQuitsTakesItsPlace",
                   {{player("a", ":1.3", "Playing")},
                    {player("a", ":1.3", "Playing"), player("b", ":1.4", "Playing")},
                    {player("a", ":1.3", "Playing"), player("b", ":1.4", "Paused")},
                    {player("a", ":1.3", "Playing")},
                    {player("a", ":1.3", "Paused")}},
                   "a"},
        // c played after a and was paused before b started: only a, still playing, takes b's place.
        ClientCase{"aPlayerPausedBeforeTheClientStartedNeverTakesItsPlace",
                   {{player("a", ":1.3", "Playing")},
                    {player("a", ":1.3", "Playing"), player("c", ":1.5", "Playing")},
                    {player("a", ":1.3", "Playing"), player("c", ":1.5", "Paused")},
                    {player("a", ":1.3", "Playing"), player("b", ":1.4", "Playing"), player("c", ":1.5", "Paused")},
                    {player("a", ":1.3", "Playing"), player("c", ":1.5", "Paused")},
                    {player("a", ":1.3", "Paused"), player("c", ":1.5", "Paused")}},
                   "a"},
        // Both play on: the one that started later takes the place, whichever connected last.
        ClientCase{"ofSeveralPlayingOnTheOneThatStartedLastTakesThePlace",
                   {{player("a", ":1.7", "Playing")},
                    {player("a", ":1.7", "Playing"), player("c", ":1.5", "Playing")},
                    {player("a", ":1.7", "Playing"), player("b", ":1.9", "Playing"), player("c", ":1.5", "Playing")},
                    {player("a", ":1.7", "Playing"), player("c", ":1.5", "Playing")},
                    {player("a", ":1.7", "Playing"), player("c", ":1.5", "Paused")}},
                   "c"},
        ClientCase{"silentWhenTheClientQuitsTakesThePlaceOnceSeenPlaying",
                   {{player("a", ":1.3", "Playing")},
                    {player("a", ":1.3", "Playing"), player("b", ":1.4", "Playing")},
                    {player("a", ":1.3", "")},
                    {player("a", ":1.3", "Playing")},
                    {player("a", ":1.3", "Paused")}},
                   "a"},
        ClientCase{"theSameProgramBackOnANewConnectionStartsAnew",
                   {{player("mpv", ":1.4", "Playing")}, {}, {player("mpv", ":1.7", "Paused")}}, std::nullopt},
        ClientCase{"stoppedLatestIsNobodyAndTouchesNoOther",
                   {{player("a", ":1.3", "Playing"), player("b", ":1.4", "Paused")},
                    {player("a", ":1.3", "Paused"), player("b", ":1.4", "Playing")},
                    {player("a", ":1.3", "Paused"), player("b", ":1.4", "Stopped")}},
                   std::nullopt},
        ClientCase{"aReadingTheClientDidNotAnswerKeepsItsPlace",
                   {{player("a", ":1.3", "Paused"), player("b", ":1.4", "Playing")},
                    {player("a", ":1.3", "Paused"), player("b", ":1.4", "")},
                    {player("a", ":1.3", "Paused"), player("b", ":1.4", "Paused")}},
                   "b"},
        ClientCase{"oneConnectionWithTwoNamesPlaysWhenEitherDoes",
                   {{player("a", ":1.3", "Playing"), player("b", ":1.4", "Paused")},
                    {player("a", ":1.3", "Playing"), player("b", ":1.4", "Paused"), player("b.instance2", ":1.4", "Playing")}},
                   "b.instance2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlayerHistory, anOlderReadingThatArrivesLateChangesNothingANewerOneSaid) {
    const std::vector newer{player("a", ":1.3", "Paused"), player("b", ":1.4", "Playing"), player("c", ":1.6", "Paused")};
    // Read before b started and c joined, by another run, and added after the newer reading.
    const std::vector older{player("a", ":1.3", "Playing"), player("b", ":1.4", "Paused")};
    PlayerHistory history;
    history.observe(kBus, {player("a", ":1.3", "Playing")}, 100);
    EXPECT_TRUE(history.observe(kBus, newer, 300));
    const auto settled = history;
    EXPECT_FALSE(history.observe(kBus, older, 200));
    EXPECT_EQ(history, settled);
    EXPECT_EQ(history.client(newer)->name, "org.mpris.MediaPlayer2.b");
}

TEST(PlayerHistory, aSteadyBusChangesNothingSoNothingIsWrittenEachSecond) {
    const std::vector players{player("a", ":1.3", "Paused"), player("b", ":1.4", "Playing")};
    PlayerHistory history;
    EXPECT_TRUE(history.observe(kBus, players, 1));
    for (std::int64_t now = 2; now < 5; ++now) EXPECT_FALSE(history.observe(kBus, players, now));
}

TEST(PlayerHistory, anotherBusStartsWithNothingKnown) {
    const std::vector players{player("a", ":1.3", "Paused"), player("b", ":1.4", "Paused")};
    PlayerHistory history;
    history.observe(kBus, {player("a", ":1.3", "Playing"), player("b", ":1.4", "Paused")}, 1);
    history.observe(kBus, players, 2);
    ASSERT_TRUE(history.client(players));
    // The same connection names on a restarted bus are other programs.
    EXPECT_TRUE(history.observe("0therbus", players, 3));
    EXPECT_EQ(history.client(players), std::nullopt);
    EXPECT_EQ(history.busId, "0therbus");
}

TEST(PlayerHistory, survivesItsTextAndRefusesAnyOtherShape) {
    PlayerHistory history;
    history.observe(kBus, {player("a", ":1.3", "Paused"), player("b", ":1.4", "Playing")}, 7);
    history.observe(kBus, {player("a", ":1.3", "Playing"), player("b", ":1.4", "Paused")}, 9);
    EXPECT_EQ(playerHistoryFromJson(nlohmann::json::parse(toJson(history).dump())), history);
    history.observe(kBus, {player("a", ":1.3", "Playing")}, 11);
    ASSERT_TRUE(history.departed);
    EXPECT_EQ(playerHistoryFromJson(nlohmann::json::parse(toJson(history).dump())), history);

    const std::string entry = R"({"connection":":1.3","playing":true,"startedAt":1,"observedAt":1})";
    for (const std::string& text :
         {std::string(R"([])"), std::string(R"({"bus":"x","players":[]})"), std::string(R"({"bus":1,"players":[],"departed":null})"),
          std::string(R"({"bus":"x","players":[{"connection":":1.3","playing":true,"startedAt":1.5,"observedAt":1}],"departed":null})"),
          std::string(R"({"bus":"x","players":[{"connection":":1.3","playing":"yes","startedAt":1,"observedAt":1}],"departed":null})"),
          std::string(R"({"bus":"x","players":[7],"departed":null})"),
          R"({"bus":"x","players":[)" + entry + R"(],"departed":{"connection":":1.2"}})"})
        EXPECT_EQ(playerHistoryFromJson(nlohmann::json::parse(text)), std::nullopt) << text;
    EXPECT_TRUE(playerHistoryFromJson(nlohmann::json::parse(R"({"bus":"x","players":[)" + entry + R"(],"departed":)" + entry + "}")));
}

class PlayerHistoryFileTest : public ::testing::Test {
protected:
    std::string folder() const { return m_home.path().string(); }
    std::filesystem::path historyPath() const { return m_home / "now-playing-players.json"; }

    testing::TemporaryHome m_home;
};

TEST_F(PlayerHistoryFileTest, aLaterRunSeesWhatAnEarlierRunSaw) {
    const std::vector playing{player("a", ":1.3", "Paused"), player("b", ":1.4", "Playing")};
    const std::vector paused{player("a", ":1.3", "Paused"), player("b", ":1.4", "Paused")};
    const auto earlier = PlayerHistoryFile(folder()).update([&](PlayerHistory& h) { return h.observe(kBus, playing, 1); });
    ASSERT_TRUE(earlier);
    struct stat info {};
    ASSERT_EQ(::stat(historyPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const auto later = PlayerHistoryFile(folder()).update([&](PlayerHistory& h) { return h.observe(kBus, paused, 2); });
    ASSERT_TRUE(later);
    EXPECT_EQ(later->client(paused)->name, "org.mpris.MediaPlayer2.b");
}

TEST_F(PlayerHistoryFileTest, anUnreadableHistoryStartsAnew) {
    std::ofstream(historyPath()) << "{\"bus\":";
    const auto history = PlayerHistoryFile(folder()).update([](PlayerHistory&) { return false; });
    ASSERT_TRUE(history);
    EXPECT_EQ(*history, PlayerHistory{});
}

TEST_F(PlayerHistoryFileTest, aHeldLockGivesNoSharedHistoryRatherThanAWait) {
    const int holder = ::open((m_home / "now-playing-players.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    bool changed = false;
    EXPECT_EQ(PlayerHistoryFile(folder()).update([&](PlayerHistory&) { return changed = true; }), std::nullopt);
    EXPECT_FALSE(changed);
    ::close(holder);
    EXPECT_TRUE(PlayerHistoryFile(folder()).update([](PlayerHistory&) { return false; }));
}

TEST_F(PlayerHistoryFileTest, runsAtTheSameTimeLoseNoneOfEachOthersReadings) {
    constexpr int kRuns = 6, kReadings = 40;
    std::vector<std::thread> runs;
    for (int run = 0; run < kRuns; ++run) {
        runs.emplace_back([&, run] {
            const PlayerHistoryFile file(folder());
            for (int reading = 0; reading < kReadings; ++reading) {
                // Retried: the other runs may hold the lock longer than one run waits on a loaded machine.
                while (!file.update([&](PlayerHistory& h) {
                    h.entries.push_back({":" + std::to_string(run) + "." + std::to_string(reading), true, 1, 1});
                    return true;
                })) {
                }
            }
        });
    }
    for (auto& run : runs) run.join();
    const auto history = PlayerHistoryFile(folder()).update([](PlayerHistory&) { return false; });
    ASSERT_TRUE(history);
    EXPECT_EQ(history->entries.size(), std::size_t{kRuns * kReadings});
}

}  // namespace
}  // namespace quorvin::scout
