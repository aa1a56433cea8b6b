/*
 * Checks how the helper's JSON line becomes a media observation and back, and which applications
 * count as protected. A good line is decoded, compared, encoded and decoded again; a table of
 * damaged lines must give no observation at all instead of a partial one. The later tests compare
 * the protected identifiers with their Linux aliases in both directions, so that the displayed
 * names and the protected applications known on Linux agree.
 */
#include "app/handoff/MediaSourceObservation.h"
#include "app/handoff/ProtectedMediaApplications.h"
#include "app/support/ApplicationAliases.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <utility>
#include <vector>
#include <ostream>
#include <nlohmann/json.hpp>

using namespace quorvin::handoff;
using nlohmann::json;

namespace {

// One line as the helper writes it: a browser's web-content client with its parent, "playing"
// (not part of the record) and a process whose start time could not be read.
constexpr const char* kHelperLine =
    R"({"available":true,"playing":true,"bundleIdentifier":"com.apple.WebKit.GPU",)"
    R"("parentApplicationBundleIdentifier":"com.apple.Safari","sources":[)"
    R"({"id":88,"pid":4242,"bundleIdentifier":"com.apple.WebKit.GPU","ownerBundleIdentifier":"com.apple.Safari",)"
    R"("runningOutput":true,"startTime":1765000000123456},)"
    R"({"id":4294967295,"pid":-1,"bundleIdentifier":"","ownerBundleIdentifier":"","runningOutput":false,"startTime":null}]})";

}  // namespace

TEST(MediaSourceObservationJson, decodesTheHelperLineAndRoundTrips) {
    const auto observation = mediaSourceObservationFromJsonText(kHelperLine);
    ASSERT_TRUE(observation);
    EXPECT_TRUE(observation->available);
    // The parent wins over the client when it is not empty: Safari owns the sound that its WebKit
    // process plays.
    EXPECT_EQ(observation->owner(), "com.apple.Safari");
    ASSERT_TRUE(observation->sources);
    ASSERT_EQ(observation->sources->size(), 2u);
    const auto& first = observation->sources->at(0);
    EXPECT_EQ(first, (MediaSourceObservation::AudioProcess{88, 4242, "com.apple.WebKit.GPU", "com.apple.Safari",
                                                           true, 1765000000123456ull}));
    // 4294967295 is the largest unsigned 32-bit id and -1 a negative pid; both are accepted, so id
    // and pid differ in signedness. The null start time becomes an absent value and the process is
    // kept.
    const auto& second = observation->sources->at(1);
    EXPECT_EQ(second.id, 4294967295u);
    EXPECT_EQ(second.pid, -1);
    EXPECT_FALSE(second.startTime);

    const json encoded = toJson(*observation);
    EXPECT_FALSE(encoded.contains("playing"));
    // Absent values are left out when encoding, not written as null; decoding the shorter form
    // still gives an equal observation.
    EXPECT_FALSE(encoded["sources"][1].contains("startTime"));
    EXPECT_EQ(mediaSourceObservationFromJson(encoded), observation);
}

TEST(MediaSourceObservationJson, ownerFallsBackToTheClientAndAbsentSourcesStayAbsent) {
    // A missing sources key and an explicit null have to decode alike, and neither may turn into
    // an empty list.
    for (const char* line : {R"({"available":true,"bundleIdentifier":"com.spotify.client","parentApplicationBundleIdentifier":""})",
                             R"({"available":true,"bundleIdentifier":"com.spotify.client","parentApplicationBundleIdentifier":"","sources":null})"}) {
        const auto observation = mediaSourceObservationFromJsonText(line);
        ASSERT_TRUE(observation) << line;
        EXPECT_EQ(observation->owner(), "com.spotify.client");
        EXPECT_FALSE(observation->sources);
        EXPECT_FALSE(toJson(*observation).contains("sources"));
    }
}

struct RejectedLine {
    const char* why;
    friend void PrintTo(const RejectedLine& item, std::ostream* out) { *out << item.why; }
    std::string text;
};

class MediaSourceObservationRejects : public ::testing::TestWithParam<RejectedLine> {};

TEST_P(MediaSourceObservationRejects, withoutAnObservation) {
    EXPECT_FALSE(mediaSourceObservationFromJsonText(GetParam().text)) << GetParam().why;
}

namespace {
// Wraps one process in an otherwise valid observation, so a rejected line can only be the fault of
// that process.
std::string withProcess(const std::string& process) {
    return R"({"available":true,"bundleIdentifier":"a","parentApplicationBundleIdentifier":"","sources":[)" + process + "]}";
}
// The keys shared by most process rows, placed after each row's own id, pid or startTime. The
// runningOutput row spells its keys out because it alters one of them.
const std::string kProcessTail = R"("bundleIdentifier":"a","ownerBundleIdentifier":"","runningOutput":true)";
}  // namespace

// Two numeric rows sit just outside their ranges: 4294967296 is one more than an unsigned 32-bit
// id can hold, 2147483648 one more than a signed 32-bit pid. The invalid UTF-8 row is not a raw
// literal, since its escape must become a real byte, and 0xff never occurs in valid UTF-8.
INSTANTIATE_TEST_SUITE_P(Table, MediaSourceObservationRejects, ::testing::Values(
    RejectedLine{"empty output", ""},
    RejectedLine{"not an object", "[]"},
    RejectedLine{"missing available", R"({"bundleIdentifier":"a","parentApplicationBundleIdentifier":""})"},
    RejectedLine{"missing parent", R"({"available":true,"bundleIdentifier":"a"})"},
    RejectedLine{"available as number", R"({"available":1,"bundleIdentifier":"a","parentApplicationBundleIdentifier":""})"},
    RejectedLine{"bundle id null", R"({"available":true,"bundleIdentifier":null,"parentApplicationBundleIdentifier":""})"},
    RejectedLine{"sources not an array", R"({"available":true,"bundleIdentifier":"a","parentApplicationBundleIdentifier":"","sources":{}})"},
    RejectedLine{"invalid UTF-8", "{\"available\":true,\"bundleIdentifier\":\"\xff\",\"parentApplicationBundleIdentifier\":\"\"}"},
    RejectedLine{"truncated", R"({"available":true,"bundleIdentifier":"a")"},
    RejectedLine{"process missing pid", withProcess(R"({"id":1,)" + kProcessTail + "}")},
    RejectedLine{"id above 32 bits", withProcess(R"({"id":4294967296,"pid":1,)" + kProcessTail + "}")},
    RejectedLine{"negative id", withProcess(R"({"id":-1,"pid":1,)" + kProcessTail + "}")},
    RejectedLine{"pid above 31 bits", withProcess(R"({"id":1,"pid":2147483648,)" + kProcessTail + "}")},
    RejectedLine{"fractional pid", withProcess(R"({"id":1,"pid":1.5,)" + kProcessTail + "}")},
    RejectedLine{"negative start time", withProcess(R"({"id":1,"pid":1,"startTime":-5,)" + kProcessTail + "}")},
    RejectedLine{"start time as text", withProcess(R"({"id":1,"pid":1,"startTime":"5",)" + kProcessTail + "}")},
    RejectedLine{"runningOutput as text", withProcess(R"({"id":1,"pid":1,"bundleIdentifier":"a","ownerBundleIdentifier":"","runningOutput":"true"})")}));

// The value decides, not the notation: 7.0 and 1e6 are parsed as floating point but have no
// fraction, so they become 7 and 1000000, whereas the pid 1.5 in the table above is refused.
TEST(MediaSourceObservationJson, acceptsIntegralNumbersWrittenWithAFraction) {
    const auto observation = mediaSourceObservationFromJsonText(withProcess(R"({"id":7.0,"pid":12,"startTime":1e6,)" + kProcessTail + "}"));
    ASSERT_TRUE(observation);
    EXPECT_EQ(observation->sources->at(0).id, 7u);
    EXPECT_EQ(observation->sources->at(0).startTime, 1000000u);
}

// What the diagnostics show as always protected: only applications the program recognises on
// Linux, by their names, each of whose Linux identities is indeed protected.
TEST(ProtectedMediaApplications, areShownByTheNamesOfWhatIsRecognisedOnLinux) {
    const auto names = protectedMediaApplicationNames();
    EXPECT_EQ(names, (std::vector<std::string>{"Discord", "Microsoft Teams", "Slack", "Zoom", "微信"}));
    for (const auto& [listed, identity] : {std::pair{"us.zoom.xos", "zoom"}, std::pair{"com.tinyspeck.slackmacgap", "slack"},
                                           std::pair{"com.tencent.xinWeChat", "wechat"},
                                           std::pair{"com.microsoft.teams2", "teams-for-linux"},
                                           std::pair{"com.hnc.Discord", "com.discordapp.Discord"}}) {
        const auto identities = quorvin::support::linuxIdentitiesOf(listed);
        EXPECT_NE(std::find(identities.begin(), identities.end(), identity), identities.end()) << listed;
        // The same application can appear under several identities, so each alias is checked and
        // not just the one named in the table.
        for (const auto alias : identities) EXPECT_TRUE(isProtectedMediaApplication(alias)) << alias;
    }
    // Every protected application with a Linux identity is named, Quorvin itself aside.
    std::size_t recognised = 0;
    // Counts the protected identifiers that have a Linux identity; a new one without a displayed
    // name would push the count above the five names.
    for (const auto& identifier : protectedMediaApplications())
        if (identifier != "com.quorvin.app" && !quorvin::support::linuxIdentitiesOf(identifier).empty()) ++recognised;
    EXPECT_EQ(recognised, names.size());
    for (const auto& name : names) EXPECT_EQ(name.find("com."), std::string::npos) << name;
}

TEST(ProtectedMediaApplications, holdsTheFourteenIdentifiersAndTheFallbackPrefix) {
    const auto& applications = protectedMediaApplications();
    // The exact size catches additions and removals that the sampled identifiers below would miss.
    EXPECT_EQ(applications.size(), 14u);
    for (const char* id : {"com.quorvin.app", "com.velmoraine.Velmoraine", "systemsoundserverd", "com.apple.mediaremoted",
                           "com.microsoft.teams2", "com.tencent.xinWeChat", "com.hnc.Discord"})
        EXPECT_TRUE(applications.contains(id)) << id;
    EXPECT_FALSE(applications.contains("com.spotify.client"));
    EXPECT_FALSE(applications.contains("com.apple.siri"));  // identifiers are case-sensitive

    // The prefix has to stand at the very start and match in case; the same word after
    // com.example. does not count.
    EXPECT_TRUE(isFallbackIdentifier("FallbackIdentifier-1234"));
    EXPECT_FALSE(isFallbackIdentifier("fallbackidentifier-1234"));
    EXPECT_FALSE(isFallbackIdentifier("com.example.FallbackIdentifier-1"));
}
