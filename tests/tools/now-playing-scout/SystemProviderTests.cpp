// The Linux rules of the system provider: which MPRIS player is the client, and how PipeWire
// output streams become one record per process.
#include "tools/now-playing-scout/MprisNowPlaying.h"
#include "tools/now-playing-scout/PipeWireAudioProcesses.h"

#include "app/support/ProcessStartTime.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace quorvin::scout {
namespace {

using Player = MprisNowPlaying::Player;

struct ClientCase {
    const char* name;
    std::vector<Player> players;
    std::optional<std::string> chosen;  // the well-known name of the client
};

void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.name; }

class ClientChoiceTest : public ::testing::TestWithParam<ClientCase> {};

TEST_P(ClientChoiceTest, picksOnePlayerDeterministically) {
    const auto client = MprisNowPlaying::chooseClient(GetParam().players);
    EXPECT_EQ(client ? std::optional(client->name) : std::nullopt, GetParam().chosen);
}

Player player(const char* name, const char* unique, const char* status) { return {name, unique, 100, status}; }

INSTANTIATE_TEST_SUITE_P(
    Table, ClientChoiceTest,
    ::testing::Values(
        ClientCase{"none", {}, std::nullopt},
        ClientCase{"onePlaying", {player("org.mpris.MediaPlayer2.mpv", ":1.5", "Playing")}, "org.mpris.MediaPlayer2.mpv"},
        ClientCase{"playingBeatsPaused",
                   {player("org.mpris.MediaPlayer2.a", ":1.9", "Paused"), player("org.mpris.MediaPlayer2.b", ":1.4", "Playing")},
                   "org.mpris.MediaPlayer2.b"},
        // ":1.10" connected after ":1.9": compared as numbers, not as text.
        ClientCase{"latestConnectedOfSeveralPlaying",
                   {player("org.mpris.MediaPlayer2.a", ":1.10", "Playing"), player("org.mpris.MediaPlayer2.b", ":1.9", "Playing")},
                   "org.mpris.MediaPlayer2.a"},
        ClientCase{"orderOfListingDoesNotMatter",
                   {player("org.mpris.MediaPlayer2.b", ":1.9", "Playing"), player("org.mpris.MediaPlayer2.a", ":1.10", "Playing")},
                   "org.mpris.MediaPlayer2.a"},
        ClientCase{"onlyPausedOne",
                   {player("org.mpris.MediaPlayer2.a", ":1.3", "Stopped"), player("org.mpris.MediaPlayer2.b", ":1.4", "Paused")},
                   "org.mpris.MediaPlayer2.b"},
        ClientCase{"severalPausedIsUnknown",
                   {player("org.mpris.MediaPlayer2.a", ":1.3", "Paused"), player("org.mpris.MediaPlayer2.b", ":1.4", "Paused")},
                   std::nullopt},
        ClientCase{"stoppedOrSilentIsNone",
                   {player("org.mpris.MediaPlayer2.a", ":1.3", "Stopped"), player("org.mpris.MediaPlayer2.b", ":1.4", "")},
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioProcessesFromNodes, oneRecordPerProcessPreferringARunningStream) {
    const pid_t self = ::getpid();
    const pid_t parent = ::getppid();
    const auto records = audioProcessesFromNodes({{40, self, false}, {41, 0, true}, {42, parent, false}, {43, self, true}, {44, self, true}});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].pid, self);
    EXPECT_EQ(records[0].id, 43u);
    EXPECT_TRUE(records[0].runningOutput);
    EXPECT_EQ(records[0].startTime, support::processStartTimeMicroseconds(self));
    EXPECT_FALSE(records[0].bundleIdentifier.empty());
    EXPECT_EQ(records[1].pid, parent);
    EXPECT_EQ(records[1].id, 42u);
    EXPECT_FALSE(records[1].runningOutput);
}

}  // namespace
}  // namespace quorvin::scout
