// Which window-system platform the program asks Qt for.
#include "app/shell/QtPlatformChoice.h"

#include <gtest/gtest.h>

namespace quorvin::shell {
namespace {

struct ChoiceCase {
    const char* name;
    std::optional<std::string> requested;  // QT_QPA_PLATFORM
    bool xServer;                          // an X server answers on DISPLAY (XWayland included)
    // Absent when the function names no platform, as for an explicit request, even one for
    // "offscreen".
    std::optional<std::string> chosen;
    bool asksTheXServer;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of its raw bytes.
void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }


class QtPlatformChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(QtPlatformChoice, runsOnXUnlessTheUserAskedOrNoneAnswers) {
    const auto& c = GetParam();
    bool asked = false;
    // The comma expression records the call and then yields the case's answer, so the next check
    // can tell whether the probe ran.
    EXPECT_EQ(chosenQtPlatform(c.requested, [&] { return asked = true, c.xServer; }), c.chosen);
    EXPECT_EQ(asked, c.asksTheXServer) << "the X server is asked only when its answer decides";
}

INSTANTIATE_TEST_SUITE_P(Table, QtPlatformChoice, ::testing::Values(
    ChoiceCase{"waylandSessionWithXWayland", std::nullopt, true, "xcb", true},
    ChoiceCase{"pureWayland", std::nullopt, false, std::nullopt, true},
    ChoiceCase{"emptyRequestCountsAsNone", "", true, "xcb", true},
    ChoiceCase{"userAskedForWayland", "wayland", true, std::nullopt, false},
    ChoiceCase{"userAskedForOffscreen", "offscreen", false, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Null and empty must give false even when the test process has a working DISPLAY of its own.
TEST(XServerReachable, noDisplayOrOneNobodyServesIsUnreachable) {
    EXPECT_FALSE(xServerReachable(nullptr));
    EXPECT_FALSE(xServerReachable(""));
    EXPECT_FALSE(xServerReachable(":9999"));
}

}  // namespace
}  // namespace quorvin::shell
