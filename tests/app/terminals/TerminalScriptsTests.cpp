/*
 * Compares the AppleScript texts that are generated for the terminal hosts with complete expected
 * texts, so a changed space or line break fails a test. Focus scripts come in two modes that share
 * their search part: one brings the terminal forward, the other only confirms that it exists.
 * Further tests check that unsuitable ids yield no script, that the probe scripts read the
 * terminal in front, and how the outcome of a run is reduced to a text or to nothing.
 */
#include "app/terminals/GhosttyForegroundMonitor.h"
#include "app/terminals/TerminalNavigation.h"

#include <gtest/gtest.h>

using namespace quorvin::terminals;

namespace {

// Lines 1 to 17, shared by both modes.
const std::string kTerminalHead = R"SCRIPT(with timeout of 2 seconds
    if application id "com.apple.Terminal" is not running then return ""
    tell application id "com.apple.Terminal"
        set targetTTY to "/dev/ttys004"
        set matchCount to 0
        repeat with candidateWindow in windows
    set candidateTabIndex to 0
    repeat with candidateTab in tabs of candidateWindow
        set candidateTabIndex to candidateTabIndex + 1
        if tty of candidateTab is targetTTY then
            set matchCount to matchCount + 1
            set targetWindowID to id of candidateWindow
            set targetTabIndex to candidateTabIndex
        end if
    end repeat
end repeat
        if matchCount is not 1 then return ""
)SCRIPT";

// Follows the head directly, which already ends in a line break. The tab is found again by window
// id and index, and its TTY is compared once more before anything is selected, because tabs may
// have moved since the search. In that case the script returns an empty text and leaves the
// windows alone.
const std::string kTerminalFocus = kTerminalHead + R"SCRIPT(        set targetWindow to window id targetWindowID
set targetTab to tab targetTabIndex of targetWindow
if tty of targetTab is not targetTTY then return ""
set selected of targetTab to true
set miniaturized of targetWindow to false
activate
set frontmost of targetWindow to true
return targetTTY
    end tell
end timeout)SCRIPT";

// Ends right after the check for exactly one match, so no window is selected, restored or
// activated. The result is the same TTY that the focus script returns on success.
const std::string kTerminalVerify = kTerminalHead + R"SCRIPT(        return targetTTY
    end tell
end timeout)SCRIPT";

// Lines 1 to 20, shared by both modes.
const std::string kITermHead = R"SCRIPT(with timeout of 2 seconds
    if application id "com.googlecode.iterm2" is not running then return ""
    tell application id "com.googlecode.iterm2"
        set targetTTY to "/dev/ttys010"
        set matchCount to 0
        repeat with candidateWindow in windows
    set candidateTabIndex to 0
    repeat with candidateTab in tabs of candidateWindow
        set candidateTabIndex to candidateTabIndex + 1
        repeat with candidateSession in sessions of candidateTab
            if tty of candidateSession is targetTTY then
                set matchCount to matchCount + 1
                set targetWindowID to id of candidateWindow
                set targetTabIndex to candidateTabIndex
                set targetSessionID to id of candidateSession
            end if
        end repeat
    end repeat
end repeat
        if matchCount is not 1 then return ""
)SCRIPT";

// The session is looked up by its id inside the tab and its TTY checked again before the first
// visible change. Selection then goes from window to tab to session.
const std::string kITermFocus = kITermHead + R"SCRIPT(        set targetWindow to window id targetWindowID
set targetTab to tab targetTabIndex of targetWindow
set targetSession to first session of targetTab whose id is targetSessionID
if tty of targetSession is not targetTTY then return ""
set miniaturized of targetWindow to false
if is hotkey window of targetWindow then reveal hotkey window targetWindow
select targetWindow
select targetTab
select targetSession
activate
return targetTTY
    end tell
end timeout)SCRIPT";

const std::string kITermVerify = kITermHead + R"SCRIPT(        return targetTTY
    end tell
end timeout)SCRIPT";

// Needs no match counter like the other two heads, since the terminal is addressed by its id
// instead of being searched for by TTY.
const std::string kGhosttyHead = R"SCRIPT(with timeout of 2 seconds
    if application id "com.mitchellh.ghostty" is not running then return ""
    tell application "Ghostty"
        set targetTerminal to first terminal whose id is "8C1D2E3F-4A5B-4C6D-9E7F-0A1B2C3D4E5F"
)SCRIPT";
// Begins with a line break, which ends the mode's own line placed between head and tail.
const std::string kGhosttyTail = R"SCRIPT(
        return id of targetTerminal
    end tell
end timeout)SCRIPT";
const std::string kGhosttyFocus = kGhosttyHead + "        focus targetTerminal" + kGhosttyTail;
// Where the focus mode has its command, this mode keeps a line of eight spaces. Both texts
// therefore have 8 lines: 4 from the head, 1 for the mode and 3 from the tail.
const std::string kGhosttyVerify = kGhosttyHead + std::string(8, ' ') + kGhosttyTail;

TEST(FocusScripts, areTheExactTextsForEveryHostAndMode) {
    // expected is a reference to one of the constants above, which outlive the table, so the long
    // texts are not copied.
    struct Case { TerminalHost host; const char* id; bool verifyOnly; const std::string& expected; std::size_t lines; };
    const Case cases[] = {
        {TerminalHost::appleTerminal, "/dev/ttys004", false, kTerminalFocus, 27},
        {TerminalHost::appleTerminal, "/dev/ttys004", true, kTerminalVerify, 20},
        {TerminalHost::iTerm2, "/dev/ttys010", false, kITermFocus, 33},
        {TerminalHost::iTerm2, "/dev/ttys010", true, kITermVerify, 23},
        {TerminalHost::ghostty, "8C1D2E3F-4A5B-4C6D-9E7F-0A1B2C3D4E5F", false, kGhosttyFocus, 8},
        {TerminalHost::ghostty, "8C1D2E3F-4A5B-4C6D-9E7F-0A1B2C3D4E5F", true, kGhosttyVerify, 8},
    };
    for (const auto& c : cases) {
        const auto script = TerminalNavigation::focusScript(c.host, c.id, c.verifyOnly);
        // Must stop the test here, because the next checks dereference the optional.
        ASSERT_TRUE(script) << c.id;
        EXPECT_EQ(*script, c.expected);
        // The last line has no line break, hence the + 1: Terminal's focus script has 26 breaks
        // and 27 lines, 17 from the head and 10 of its own. The check after this one confirms that
        // premise.
        EXPECT_EQ(static_cast<std::size_t>(std::count(script->begin(), script->end(), '\n')) + 1, c.lines);
        EXPECT_NE(script->back(), '\n');
    }
}

TEST(FocusScripts, refuseIdsThatCouldChangeTheScriptBeforeAnyTextIsBuilt) {
    const std::string uuid = "8C1D2E3F-4A5B-4C6D-9E7F-0A1B2C3D4E5F";
    // The id ends up between double quotes in the script, so a quote, backslash or line break
    // would alter the code around it. Some entries keep the UUID's 36 bytes, for example 35
    // characters plus a quote, or a 3-byte full-width quote in place of 3 characters; they must
    // fail on content, not on length.
    const std::string hostile[] = {
        "/dev/ttys0\"4",                          // closes the string literal
        "/dev/ttys004\" & do shell script \"id",  // injection attempt
        "/dev/ttys0\\4",
        "/dev/ttys0\n4",
        "/dev/ttys004\r",
        "/dev/tty\xE4\xB8\xAD",                   // non-ASCII
        uuid.substr(0, 35) + "\"",
        uuid.substr(0, 35) + "\\",
        uuid + "\n",
        "\xEF\xBC\x82" + uuid.substr(3),          // full-width quote
        "",
    };
    for (const auto host : kAllTerminalHosts) {
        for (const auto& id : hostile) {
            // The verifying script contains the id as well, so it has to refuse the same texts.
            for (const bool verifyOnly : {false, true}) {
                EXPECT_FALSE(TerminalNavigation::focusScript(host, id, verifyOnly)) << id;
            }
        }
    }
    // Each host takes only its own kind of id.
    EXPECT_FALSE(TerminalNavigation::focusScript(TerminalHost::ghostty, "/dev/ttys004", false));
    // These ids are well formed, but a UUID is no TTY path, so the host decides which pattern
    // applies.
    EXPECT_FALSE(TerminalNavigation::focusScript(TerminalHost::appleTerminal, uuid, false));
    EXPECT_FALSE(TerminalNavigation::focusScript(TerminalHost::iTerm2, uuid, true));
}

// Ghostty's probe returns a terminal id and the other two return a TTY, which are the kinds of id
// that focusScript accepts for the same hosts.
TEST(ProbeScripts, allRunUnderTheTwoSecondLimit) {
    EXPECT_EQ(GhosttyForegroundMonitor::probeScript(TerminalHost::ghostty),
              "with timeout of 2 seconds\n"
              "    tell application \"Ghostty\"\n"
              "        set activeTerminal to focused terminal of selected tab of front window\n"
              "        return id of activeTerminal\n"
              "    end tell\n"
              "end timeout");
    EXPECT_EQ(GhosttyForegroundMonitor::probeScript(TerminalHost::appleTerminal),
              "with timeout of 2 seconds\n"
              "    tell application \"Terminal\"\n"
              "        return tty of selected tab of front window\n"
              "    end tell\n"
              "end timeout");
    const auto iTerm = GhosttyForegroundMonitor::probeScript(TerminalHost::iTerm2);
    EXPECT_EQ(iTerm,
              "with timeout of 2 seconds\n"
              "    tell application id \"com.googlecode.iterm2\"\n"
              "        return tty of current session of current window\n"
              "    end tell\n"
              "end timeout");
    // The five lines add up to 26 + 48 + 56 + 13 + 11 = 154 characters, line breaks included.
    EXPECT_EQ(iTerm.size(), 154u);
    EXPECT_EQ(GhosttyForegroundMonitor::probeLabel(TerminalHost::ghostty), "Ghostty");
    EXPECT_EQ(GhosttyForegroundMonitor::probeLabel(TerminalHost::appleTerminal), "Terminal");
    EXPECT_EQ(GhosttyForegroundMonitor::probeLabel(TerminalHost::iTerm2), "iTerm2");
}

TEST(ScriptResults, trimWhiteSpaceAndTreatFailuresAsNoResult) {
    using Outcome = ScriptRunner::Outcome;
    EXPECT_EQ(TerminalNavigation::scriptResultText(Outcome{true, false, {}, {}, " \n/dev/ttys004\r\n\t"}), "/dev/ttys004");
    // White space alone gives an empty text, not an absent one. The difference matters because the
    // scripts return "" when they ran but found no single match, while a failed run has no result.
    EXPECT_EQ(TerminalNavigation::scriptResultText(Outcome{true, false, {}, {}, "  "}), "");
    EXPECT_FALSE(TerminalNavigation::scriptResultText(Outcome{true, false, {}, {}, std::nullopt}));
    // A text in the outcome does not count when the run is marked as failed, here and in the next
    // case.
    EXPECT_FALSE(TerminalNavigation::scriptResultText(Outcome{false, false, {}, {}, "x"}));
    EXPECT_FALSE(TerminalNavigation::scriptResultText(Outcome{true, true, -1728, "no", "x"}));
    // Linux has no scripting host: every script fails.
    EXPECT_FALSE(TerminalNavigation::scriptResultText(ScriptRunner::system()->run(kTerminalVerify)));
}

}  // namespace
