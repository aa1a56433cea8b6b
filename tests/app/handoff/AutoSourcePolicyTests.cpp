/*
 * Feeds readings of the current media client and the audio processes to the policy and checks when
 * it settles on one process to connect to. A process must be seen in two readings in a row with
 * the same identity; an unusable reading clears that progress. Each policy object keeps its
 * candidate and count between calls, so the tests build a fresh one and the order of readings is
 * part of each case.
 */
#include "app/handoff/AutoSourcePolicy.h"

#include <functional>
#include <gtest/gtest.h>
#include <ostream>

using namespace quorvin::handoff;
using AudioProcess = MediaSourceObservation::AudioProcess;
using Decision = AutoSourcePolicy::Decision;

namespace {

const AudioProcess kPlayer{.id = 71, .pid = 901, .bundleIdentifier = "com.spotify.client",
                           .ownerBundleIdentifier = "com.spotify.client", .runningOutput = true,
                           .startTime = 1'765'000'000'000'000ull};

// Builds a usable reading with a readable process list; the cases for an unusable service or an
// unreadable list spell out the observation instead.
MediaSourceObservation reading(std::vector<AudioProcess> sources, std::string client = "com.spotify.client",
                               std::string parent = "") {
    return {true, std::move(client), std::move(parent), std::move(sources)};
}

const std::unordered_set<std::string> kNoExclusions;

}  // namespace

TEST(AutoSourcePolicy, adoptsOnTheSecondIdenticalReadingAndKeepsConnecting) {
    AutoSourcePolicy policy;
    EXPECT_EQ(policy.decide(reading({kPlayer}), kNoExclusions), Decision::waiting(AutoSourcePolicy::kConfirmingText));

    // The audio system renewed the object id; the process is the same, and connect carries the new id.
    AudioProcess renewed = kPlayer;
    // The id is not part of the identity: 71 becomes 502, yet the count goes from 1 to 2. If it
    // counted, this reading would start again at 1 and wait.
    renewed.id = 502;
    EXPECT_EQ(policy.decide(reading({renewed}), kNoExclusions), Decision::connect(renewed));
    EXPECT_EQ(policy.decide(reading({renewed}), kNoExclusions), Decision::connect(renewed));
    EXPECT_EQ(policy.confirmations, 3);
}

struct IdentityCase {
    const char* field;
    friend void PrintTo(const IdentityCase& item, std::ostream* out) { *out << item.field; }
    std::function<void(AudioProcess&)> change;
};

class AutoSourcePolicyIdentity : public ::testing::TestWithParam<IdentityCase> {};

// One reading of the player is followed by a changed process. Were the change overlooked, the
// count would reach 2 and connect at once; instead it is 1 for the new candidate, and the next
// reading connects.
TEST_P(AutoSourcePolicyIdentity, aChangedIdentityStartsConfirmationAgain) {
    AutoSourcePolicy policy;
    policy.decide(reading({kPlayer}), kNoExclusions);
    AudioProcess other = kPlayer;
    GetParam().change(other);
    EXPECT_EQ(policy.decide(reading({other}), kNoExclusions), Decision::waiting(AutoSourcePolicy::kConfirmingText))
        << GetParam().field;
    EXPECT_EQ(policy.candidate, other);
    EXPECT_EQ(policy.confirmations, 1);
    EXPECT_EQ(policy.decide(reading({other}), kNoExclusions), Decision::connect(other));
}

// One step in the start time is enough to tell a reused pid apart, and losing a known start time
// counts as a change too. With either bundle identifier emptied, the process still connects,
// because the remaining one matches the client.
INSTANTIATE_TEST_SUITE_P(Table, AutoSourcePolicyIdentity, ::testing::Values(
    IdentityCase{"pid", [](AudioProcess& p) { p.pid = 902; }},
    IdentityCase{"start time", [](AudioProcess& p) { p.startTime = *p.startTime + 1; }},
    IdentityCase{"start time lost", [](AudioProcess& p) { p.startTime.reset(); }},
    IdentityCase{"bundle id", [](AudioProcess& p) { p.bundleIdentifier = ""; }},
    IdentityCase{"owner bundle id", [](AudioProcess& p) { p.ownerBundleIdentifier = ""; }}));

// Neither process carries the client's own identifier, so the match runs through the parent and
// the owner, both Safari. The idle process doesn't make the choice ambiguous, and a missing start
// time doesn't prevent connecting.
TEST(AutoSourcePolicy, browserClientIsOwnedByItsParentApplication) {
    const AudioProcess webContent{.id = 12, .pid = 3300, .bundleIdentifier = "com.apple.WebKit.GPU",
                                  .ownerBundleIdentifier = "com.apple.Safari", .runningOutput = true, .startTime = {}};
    const AudioProcess idleTab{.id = 13, .pid = 3301, .bundleIdentifier = "com.apple.WebKit.GPU",
                               .ownerBundleIdentifier = "com.apple.Safari", .runningOutput = false, .startTime = {}};
    const auto observation = reading({webContent, idleTab}, "com.apple.WebKit.WebContent", "com.apple.Safari");
    AutoSourcePolicy policy;
    policy.decide(observation, kNoExclusions);
    EXPECT_EQ(policy.decide(observation, kNoExclusions), Decision::connect(webContent));
}

struct WaitingCase {
    const char* why;
    // Makes a failing case print its reason instead of the raw bytes of the struct.
    friend void PrintTo(const WaitingCase& item, std::ostream* out) { *out << item.why; }
    MediaSourceObservation observation;
    std::unordered_set<std::string> excluded;
    std::string_view text;
};

class AutoSourcePolicyWaits : public ::testing::TestWithParam<WaitingCase> {};

// Every unusable reading waits with its text and drops the candidate, so the same player that
// comes back afterwards must be confirmed twice again.
TEST_P(AutoSourcePolicyWaits, withItsTextAndDropsTheCandidate) {
    const auto& param = GetParam();
    AutoSourcePolicy policy;
    policy.decide(reading({kPlayer}), kNoExclusions);
    // The candidate must be fully confirmed first, otherwise the reset checked below could pass
    // without anything having been dropped.
    ASSERT_EQ(policy.decide(reading({kPlayer}), kNoExclusions).kind, Decision::Kind::connect);

    EXPECT_EQ(policy.decide(param.observation, param.excluded), Decision::waiting(param.text)) << param.why;
    // Comparing with a new policy covers the candidate and the count together, so no part of the
    // old progress may survive.
    EXPECT_EQ(policy, AutoSourcePolicy{}) << param.why;
    EXPECT_EQ(policy.decide(reading({kPlayer}), kNoExclusions), Decision::waiting(AutoSourcePolicy::kConfirmingText))
        << param.why;
}

namespace {
// Changes a copy, so the shared player stays as it is for the other rows.
AudioProcess with(std::function<void(AudioProcess&)> change) {
    AudioProcess process = kPlayer;
    change(process);
    return process;
}
}  // namespace

// Most rows keep a playing process in the list, so the text shows which condition decided. A
// protected parent is enough even when the client is an ordinary player, and a user's exclusion
// gives the same text as built-in protection. A process with pid 0, or one belonging to another
// application, counts as no output. The last row differs from the browser case above in that both
// matching processes are running, so neither is chosen.
INSTANTIATE_TEST_SUITE_P(Table, AutoSourcePolicyWaits, ::testing::Values(
    WaitingCase{"service unusable", {false, "com.spotify.client", "", std::vector{kPlayer}}, {},
                AutoSourcePolicy::kUnavailableText},
    WaitingCase{"process list unreadable", {true, "com.spotify.client", "", std::nullopt}, {},
                AutoSourcePolicy::kUnavailableText},
    WaitingCase{"nothing playing", reading({kPlayer}, "", ""), {}, AutoSourcePolicy::kNoOwnerText},
    WaitingCase{"protected owner", reading({with([](AudioProcess& p) { p.bundleIdentifier = p.ownerBundleIdentifier = "us.zoom.xos"; })}, "us.zoom.xos"),
                {}, AutoSourcePolicy::kProtectedText},
    WaitingCase{"protected parent", reading({kPlayer}, "com.spotify.client", "com.tencent.xinWeChat"), {},
                AutoSourcePolicy::kProtectedText},
    WaitingCase{"excluded owner", reading({kPlayer}), {"com.spotify.client"}, AutoSourcePolicy::kProtectedText},
    WaitingCase{"fallback identifier", reading({kPlayer}, "FallbackIdentifier-5512"), {}, AutoSourcePolicy::kProtectedText},
    WaitingCase{"no processes", reading({}), {}, AutoSourcePolicy::kNoOutputText},
    WaitingCase{"player silent", reading({with([](AudioProcess& p) { p.runningOutput = false; })}), {},
                AutoSourcePolicy::kNoOutputText},
    WaitingCase{"no pid", reading({with([](AudioProcess& p) { p.pid = 0; })}), {}, AutoSourcePolicy::kNoOutputText},
    WaitingCase{"another application", reading({kPlayer}, "com.apple.Music"), {}, AutoSourcePolicy::kNoOutputText},
    WaitingCase{"two running processes", reading({kPlayer, with([](AudioProcess& p) { p.pid = 950; p.id = 72; })}), {},
                AutoSourcePolicy::kAmbiguousText}));
