/*
 * Pins down how an application name and a terminal surface text become a route, and which texts
 * count as valid on the way. A parameterised table feeds pairs of the two to
 * TerminalNavigation::route and compares the whole result, so both the kind of route and the id it
 * carries are checked. The later tests take the building blocks separately: the TTY pattern, the
 * parsing, printing, equality and hashing of CmuxTerminalIdentity, and the lookup of a host from
 * its raw name.
 */
#include "app/terminals/CmuxTerminalIdentity.h"
#include "app/terminals/TerminalNavigation.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace quorvin::terminals;

namespace {

constexpr const char* kWorkspace = "6f1b3c2a-9d4e-4a57-8b21-0c9e7f3a5d10";
// Differs from kWorkspace, so a test can tell when the two UUIDs trade places.
constexpr const char* kSurface = "a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d";
const std::string kCmuxText = std::string("cmux:") + kWorkspace + ":" + kSurface;
// Upper case, and the Ghostty route must hand it back unchanged, whereas cmux UUIDs come back in
// lower case.
const std::string kGhosttyID = "8C1D2E3F-4A5B-4C6D-9E7F-0A1B2C3D4E5F";

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF. Digits and hyphens pass through unchanged.
std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Requires that kCmuxText parses, since the optional is dereferenced without a check.
CmuxTerminalIdentity identity() { return *CmuxTerminalIdentity::fromText(kCmuxText); }

// The name ends up in the generated test's name, so it must be unique in the table and hold only
// letters, digits or underscores.
struct RouteCase {
    const char* name;
    std::optional<std::string> application;
    std::optional<std::string> surface;
    Route expected;
};

class RouteTable : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteTable, picksTheRouteOfTheFirstRuleThatApplies) {
    const auto& c = GetParam();
    EXPECT_EQ(TerminalNavigation::route(c.application, c.surface), c.expected);
}

// The application is looked at first, and the surface is then judged by that application's rule.
// "/dev/ttys004" shows it: Terminal gets a TerminalRoute, Ghostty is unavailable, an unknown
// application is opened without using the TTY, and only an empty or absent application falls back
// to LegacyTTYRoute. Application names are compared with case, so "com.apple.terminal" counts as
// an unknown application.
INSTANTIATE_TEST_SUITE_P(
    Routes, RouteTable,
    ::testing::Values(
        RouteCase{"cmuxSurface", "com.cmuxterm.app", kCmuxText, CmuxRoute{identity()}},
        RouteCase{"cmuxUpperCaseUuids", "com.cmuxterm.app", "cmux:" + upper(kWorkspace) + ":" + upper(kSurface),
                  CmuxRoute{identity()}},
        RouteCase{"cmuxWithTTYIsNeverLegacy", "com.cmuxterm.app", "/dev/ttys003", UnavailableRoute{}},
        RouteCase{"cmuxUpperCasePrefix", "com.cmuxterm.app", "CMUX:" + std::string(kWorkspace) + ":" + kSurface,
                  UnavailableRoute{}},
        RouteCase{"cmuxTrailingColon", "com.cmuxterm.app", kCmuxText + ":", UnavailableRoute{}},
        RouteCase{"cmuxNoSurface", "com.cmuxterm.app", std::nullopt, UnavailableRoute{}},
        RouteCase{"ghosttyUuidKeptAsGiven", "com.mitchellh.ghostty", kGhosttyID,
                  TerminalRoute{TerminalHost::ghostty, kGhosttyID}},
        RouteCase{"ghosttyWithTTY", "com.mitchellh.ghostty", "/dev/ttys004", UnavailableRoute{}},
        // On Linux the session reports its pseudo-terminal: Ghostty is reached through its window.
        RouteCase{"ghosttyWithTerminalDevice", "com.mitchellh.ghostty", "/dev/pts/3",
                  ApplicationRoute{"com.mitchellh.ghostty"}},
        RouteCase{"terminalWithTerminalDevice", "com.apple.Terminal", "/dev/pts/3", UnavailableRoute{}},
        RouteCase{"ghosttyBracedUuid", "com.mitchellh.ghostty", "{" + kGhosttyID + "}", UnavailableRoute{}},
        RouteCase{"terminalTTY", "com.apple.Terminal", "/dev/ttys004",
                  TerminalRoute{TerminalHost::appleTerminal, "/dev/ttys004"}},
        RouteCase{"terminalWithUuid", "com.apple.Terminal", kGhosttyID, UnavailableRoute{}},
        RouteCase{"terminalLowerCaseIsAnotherApplication", "com.apple.terminal", "/dev/ttys004",
                  ApplicationRoute{"com.apple.terminal"}},
        RouteCase{"iTermTTY", "com.googlecode.iterm2", "/dev/ttys010",
                  TerminalRoute{TerminalHost::iTerm2, "/dev/ttys010"}},
        RouteCase{"iTermNoSurface", "com.googlecode.iterm2", std::nullopt, UnavailableRoute{}},
        RouteCase{"otherApplicationWithoutSurface", "com.todesktop.230313mzl4w4u92", std::nullopt,
                  ApplicationRoute{"com.todesktop.230313mzl4w4u92"}},
        RouteCase{"otherApplicationIgnoresTTY", "dev.warp.Warp-Stable", "/dev/ttys004",
                  ApplicationRoute{"dev.warp.Warp-Stable"}},
        RouteCase{"emptyApplicationWithTTY", "", "/dev/ttys004", LegacyTTYRoute{"/dev/ttys004"}},
        RouteCase{"absentApplicationWithTTY", std::nullopt, "/dev/ttys004", LegacyTTYRoute{"/dev/ttys004"}},
        RouteCase{"absentApplicationWithPts", std::nullopt, "/dev/pts/3", UnavailableRoute{}},
        RouteCase{"nothingAtAll", std::nullopt, std::nullopt, UnavailableRoute{}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TTYRule, acceptsOnlyDevTTYFollowedByOneToSixtyFourLettersOrDigits) {
    const std::string sixtyFour(64, 'a');
    struct Case { std::string path; bool valid; };
    // The length limit applies to what follows "/dev/tty": 64 characters pass and 65 fail. In the
    // last case the literal is split so that "\0" does not take the 4 into its octal escape, and
    // the explicit length 12 keeps the NUL and the 4 in the string.
    const Case cases[] = {
        {"/dev/ttys004", true},
        {"/dev/tty" + sixtyFour, true},
        {"/dev/tty" + sixtyFour + "1", false},
        {"/dev/tty", false},
        {"/dev/tty/1", false},
        {"/dev/ttys004 ", false},
        {" /dev/ttys004", false},
        {"/dev/pts/3", false},
        {"/dev/ttys0\"4", false},
        {"/dev/ttys0\\4", false},
        {"/dev/ttys0\n4", false},
        {"/dev/tty\xC3\xA9", false},
        {std::string("/dev/ttys0\0" "4", 12), false},
    };
    for (const auto& c : cases) EXPECT_EQ(TerminalNavigation::isValidTTY(c.path), c.valid) << c.path;
}

TEST(CmuxIdentity, textFormRoundTripsInLowerCaseAndAcceptsEitherCase) {
    const auto lower = CmuxTerminalIdentity::fromText(kCmuxText);
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->terminalSurfaceID(), kCmuxText);
    // "cmux:" is 5 characters, each UUID 36 and the colon between them 1: 5 + 36 + 1 + 36 = 78.
    EXPECT_EQ(lower->terminalSurfaceID().size(), 78u);
    const auto mixed = CmuxTerminalIdentity::fromText("cmux:" + upper(kWorkspace) + ":" + kSurface);
    ASSERT_TRUE(mixed);
    EXPECT_EQ(*mixed, *lower);
    EXPECT_EQ(mixed->terminalSurfaceID(), kCmuxText);
    // Compares two optionals, so it also fails if the UUID pair is refused.
    EXPECT_EQ(CmuxTerminalIdentity::fromUuidTexts(upper(kWorkspace), kSurface), lower);

    // Workspace and surface are not interchangeable, and both feed the hash.
    const auto swapped = CmuxTerminalIdentity::fromUuidTexts(kSurface, kWorkspace);
    ASSERT_TRUE(swapped);
    EXPECT_NE(*swapped, *lower);
    // lower and mixed are equal and must hash alike to collapse into one element; swapped stays
    // separate, which leaves two.
    std::unordered_set<CmuxTerminalIdentity> set{*lower, *mixed, *swapped};
    EXPECT_EQ(set.size(), 2u);
}

TEST(CmuxIdentity, rejectsEveryMalformedTextForm) {
    const std::string w = kWorkspace, s = kSurface;
    // Several entries keep each UUID at 36 characters, so a length check alone would let them
    // through: "g" replaces the last hex digit, and the moved hyphen is 8 + 27 + 1 characters.
    const std::string rejected[] = {
        "",
        "cmux:" + w,
        "cmux:" + w + ":" + s + ":",
        ":cmux:" + w + ":" + s,
        "cmux::" + w + ":" + s,
        " cmux:" + w + ":" + s,
        "Cmux:" + w + ":" + s,
        "cmux:" + w + ":" + s + " ",
        "cmux:{" + w + "}:" + s,
        "cmux:" + w.substr(0, 35) + "g:" + s,
        "cmux:" + w.substr(0, 8) + w.substr(9) + "0:" + s,   // hyphen moved
        "cmux:" + w + ":" + s.substr(0, 35),
        "tty:" + w + ":" + s,
    };
    for (const auto& text : rejected) EXPECT_FALSE(CmuxTerminalIdentity::fromText(text)) << text;
    // One bad half is enough to refuse the pair, even when the other is valid.
    EXPECT_FALSE(CmuxTerminalIdentity::fromUuidTexts(w, "not-a-uuid"));
}

TEST(TerminalHosts, rawValuesAreExactAndCaseSensitive) {
    EXPECT_EQ(terminalHostFromRaw("com.mitchellh.ghostty"), TerminalHost::ghostty);
    EXPECT_EQ(terminalHostFromRaw("com.apple.Terminal"), TerminalHost::appleTerminal);
    EXPECT_EQ(terminalHostFromRaw("com.googlecode.iterm2"), TerminalHost::iTerm2);
    EXPECT_FALSE(terminalHostFromRaw("com.googlecode.iTerm2"));
    EXPECT_FALSE(terminalHostFromRaw("com.apple.Terminal "));
    // cmux has a route of its own and is not one of the terminal hosts.
    EXPECT_FALSE(terminalHostFromRaw("com.cmuxterm.app"));
}

}  // namespace
