// What the guide and the diagnostics say about each terminal is what the way back's route does for
// a session reported from there, and every terminal the Codex launcher can name is among them.
#include "app/terminals/TerminalReach.h"
#include "tests/common/BuildTree.h"
#include "tests/common/FileInspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

using namespace quorvin::terminals;

namespace {

struct ReachCase {
    std::string_view terminal;
    TerminalReach reach;
    friend void PrintTo(const ReachCase& given, std::ostream* os) { *os << given.terminal; }
};

class TerminalReachTest : public ::testing::TestWithParam<ReachCase> {};

TEST_P(TerminalReachTest, isTheReachOfTheRouteItsSessionsTake) {
    const auto& given = GetParam();
    const auto known = std::ranges::find(kKnownTerminals, given.terminal, &KnownTerminal::name);
    ASSERT_NE(known, kKnownTerminals.end()) << given.terminal;
    EXPECT_EQ(terminalReach(*known), given.reach) << given.terminal;
}

INSTANTIATE_TEST_SUITE_P(Table, TerminalReachTest,
                         ::testing::Values(ReachCase{"cmux", TerminalReach::session},
                                           // Named in the environment: the window of its session's device.
                                           ReachCase{"Ghostty", TerminalReach::window},
                                           ReachCase{"WezTerm", TerminalReach::window},
                                           ReachCase{"Warp", TerminalReach::window},
                                           ReachCase{"kitty", TerminalReach::window},
                                           ReachCase{"Alacritty", TerminalReach::window},
                                           ReachCase{"Zed", TerminalReach::window},
                                           // Known by their tty alone: no scripting host on Linux owns it.
                                           ReachCase{"GNOME Terminal", TerminalReach::none},
                                           ReachCase{"Konsole", TerminalReach::none},
                                           ReachCase{"xterm", TerminalReach::none},
                                           ReachCase{"VS Code", TerminalReach::none},
                                           ReachCase{"Cursor", TerminalReach::none}),
                         [](const auto& info) {
                             std::string name(info.param.terminal);
                             std::erase(name, ' ');
                             return name;
                         });

TEST(TerminalReach, thePanelAndTheSummaryNameEachTerminalWhereItsReachIs) {
    const std::vector<TerminalCompatibilityRow> expected{
        {TerminalReach::session, "识别并返回对应会话", "cmux", "按当前会话调整声音，交接时返回对应终端、标签或分屏。"},
        {TerminalReach::window, "识别并返回会话窗口", "Ghostty · WezTerm · Warp · kitty · Alacritty · Zed",
         "在 X11 桌面上交接时返回显示该会话的窗口，由你选择标签；无法确定窗口时提示你手动前往。"},
        {TerminalReach::none, "识别会话，需手动前往", "GNOME Terminal · Konsole · xterm · VS Code · Cursor",
         "Linux 上无法切换到对应终端、标签或分屏；交接时会提示你手动前往。"},
    };
    EXPECT_EQ(terminalCompatibilityRows(), expected);
    EXPECT_EQ(terminalReachSentence(),
              "终端：cmux 返回对应会话；Ghostty, WezTerm, Warp, kitty, Alacritty, Zed 在 X11 下返回显示该会话的窗口；"
              "GNOME Terminal, Konsole, xterm, VS Code, Cursor 及其他终端无法切换，交接时提示手动前往。");
}

// A terminal the launcher learns to name would otherwise be brought forward while the texts still
// send the user there by hand.
TEST(TerminalReach, everyTerminalTheCodexLauncherNamesIsKnown) {
    const auto script =
        quorvin::testing::readText(quorvin::testing::sourceRoot() / "resources/scripts/velmoraine-codex.sh");
    const std::regex named(R"(application=([A-Za-z0-9.\-]+))");
    std::set<std::string> applications;
    for (std::sregex_iterator it(script.begin(), script.end(), named), end; it != end; ++it)
        applications.insert((*it)[1]);
    EXPECT_GE(applications.size(), 7u) << "the scan no longer reads the launcher's terminal names";
    for (const auto& application : applications) {
        const auto known = std::ranges::find(kKnownTerminals, application, &KnownTerminal::applicationID);
        ASSERT_NE(known, kKnownTerminals.end()) << application;
        EXPECT_NE(terminalReach(*known), TerminalReach::none) << application;
    }
}

}  // namespace
