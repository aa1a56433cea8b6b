// The daily menu's other tables: height limit and follower, media names and issues, the mode
// button's size and menu placement, the connection controls, the button looks, the sound
// graphic, the diagnostics probe and the symbol files.
#include "app/interface/ConnectionControls.h"
#include "app/interface/DiagnosticsPage.h"
#include "app/interface/MediaSection.h"
#include "app/interface/MenuGeometry.h"
#include "app/interface/MenuTables.h"
#include "app/interface/SymbolIcons.h"
#include "app/interface/ViewAppearance.h"
#include "app/language/Localize.h"
#include "app/platform/Bundle.h"
#include "app/terminals/TerminalReach.h"
#include "tests/common/BuildTree.h"
#include "tests/common/ContrastRatio.h"
#include "tests/common/TemporaryHome.h"
#include "tests/common/EnglishTables.h"

#include <QRegularExpression>
#include <QString>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <utility>

namespace quorvin::interface {
namespace {

// Most tests here call one plain function of the menu with chosen inputs and compare the whole
// answer, so no window is opened. Tables of cases run through parameterised tests whose case names
// appear in the results. Where QML gets the same answer through MenuTables or ViewAppearance, a
// test compares both routes, so the views cannot drift from the C++ rules. The colour tests
// compute contrast from the palette itself, in light and dark and with and without increased
// contrast. The tests of English wording read the translation tables.
TEST(MenuHeightLimit, isTheVisibleHeightLess80BetweenThe300And620Limits) {
    // Each pair is a visible height and the limit expected for it. 600 gives 600 - 80 = 520; 350
    // gives 270, raised to 300; 1000 gives 920, cut to 620. 700, 380 and 381 sit at the edges of
    // the range: 620, 300 and 301. With no height known the upper limit applies.
    const std::pair<std::optional<double>, double> cases[] = {
        {1000.0, 620}, {600.0, 520}, {350.0, 300}, {700.0, 620}, {380.0, 300}, {381.0, 301}, {std::nullopt, 620}};
    for (const auto& [height, limit] : cases) EXPECT_EQ(menuHeightLimit(height), limit) << height.value_or(-1);
}

TEST(NaturalHeightFollower, appliesTheFirstHeightAtOnceThenAnimatesRealChanges) {
    NaturalHeightFollower follower;
    EXPECT_EQ(follower.measured(300.0, false), (NaturalHeightFollower::Change{300.0, false}));
    EXPECT_EQ(follower.measured(300.2, false), std::nullopt);
    EXPECT_EQ(follower.measured(300.3, false), (NaturalHeightFollower::Change{300.3, true}));
    EXPECT_EQ(follower.measured(340.3, true), (NaturalHeightFollower::Change{340.3, false})) << "reduce motion";
    follower.disappeared();
    EXPECT_EQ(follower.measured(200.0, false), (NaturalHeightFollower::Change{200.0, false})) << "shown again";
}

TEST(NaturalHeightFollower, ignoresWhatIsNoHeight) {
    NaturalHeightFollower follower;
    follower.measured(300.0, false);
    // Zero, negative, infinite and NaN heights must neither produce a change nor touch the
    // displayed height. NaN is the easy one to break, because every ordering comparison with it is
    // false.
    for (const double noise : {0.0, -12.0, std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(follower.measured(noise, false), std::nullopt) << noise;
    EXPECT_EQ(follower.displayedHeight(), 300.0);
}

TEST(NaturalHeightFollower, neverAnimatesWhenItsCreatorSwitchedAnimationsOff) {
    // The constructor's flag wins even though the calls do not ask for reduced motion: the step
    // from 300 to 360 is applied, but not animated.
    NaturalHeightFollower follower(false);
    follower.measured(300.0, false);
    EXPECT_EQ(follower.measured(360.0, false), (NaturalHeightFollower::Change{360.0, false}));
}

// `raw` is the name as a media source reports it, `shown` what the menu should display.
struct NameCase {
    const char* raw;
    const char* shown;
};
class MediaNameCleaning : public ::testing::TestWithParam<NameCase> {};
TEST_P(MediaNameCleaning, dropsTheDecorationsOfAuxiliaryProcesses) {
    EXPECT_EQ(cleanMediaName(GetParam().raw), GetParam().shown);
}
// The Brave case has two decorations and must lose both, so removing a single ending is not
// enough. A plain name and an empty one come back unchanged.
INSTANTIATE_TEST_SUITE_P(Names, MediaNameCleaning,
                         ::testing::Values(NameCase{"Firefox · PID 4242", "Firefox"},
                                           NameCase{"Chromium Graphics and Media", "Chromium"},
                                           NameCase{"Spotify · 音频辅助进程", "Spotify"},
                                           NameCase{"Brave Graphics and Media · PID 17", "Brave"},
                                           NameCase{"mpv", "mpv"}, NameCase{"", ""}));

// The defaults describe an owner whose application does not run and has no name or icon; a test
// passes only what differs from that.
MediaRowInputs rowInputs(std::optional<std::string> owner, bool enabled, std::optional<std::string> name = std::nullopt,
                         bool runs = false, bool icon = false) {
    MediaRowInputs in;
    in.owner = std::move(owner);
    in.applicationName = std::move(name);
    in.applicationRuns = runs;
    in.hasIcon = icon;
    in.enabled = enabled;
    return in;
}

// Without an owner there is nothing to control, open or call previous, even with the switch off.
// The switch then changes only the opacity: 0.85 while off, 1.0 while on.
TEST(MediaRow, withoutAnOwnerInvitesToPlayAndHidesTheControls) {
    const auto off = mediaRow(rowInputs(std::nullopt, false));
    EXPECT_EQ(off.name, std::nullopt);
    EXPECT_EQ(off.title, "在喜欢的应用里播放");
    EXPECT_FALSE(off.showsControls);
    EXPECT_FALSE(off.canOpen);
    EXPECT_FALSE(off.previous);
    EXPECT_EQ(off.artwork, MediaRowPresentation::Artwork::empty);
    EXPECT_EQ(off.opacity, 0.85);
    EXPECT_EQ(mediaRow(rowInputs(std::nullopt, true)).opacity, 1.0);
}

TEST(MediaRow, anOwnerThatDoesNotRunShowsItsCleanedIdentifierWithControls) {
    // The application's name "VLC" is given but not used, because the application does not run:
    // the row falls back to the owner's identifier without " · PID 12". The second row runs, so
    // there the application's own name is shown.
    const auto row = mediaRow(rowInputs("org.mpris.vlc · PID 12", false, "VLC"));
    EXPECT_EQ(row.name, "org.mpris.vlc");
    EXPECT_TRUE(row.showsControls);
    EXPECT_FALSE(row.canOpen);
    // This needs both an owner and a switch that is off; the test above has the switch off too,
    // but no owner, and expects false.
    EXPECT_TRUE(row.previous) << "the switch is off: the last media recognised";
    EXPECT_EQ(row.artwork, MediaRowPresentation::Artwork::symbol);
    const auto running = mediaRow(rowInputs("vlc", true, "VLC media player", true, true));
    EXPECT_EQ(running.name, "VLC media player");
    EXPECT_TRUE(running.canOpen);
    EXPECT_FALSE(running.previous);
    EXPECT_EQ(running.artwork, MediaRowPresentation::Artwork::icon);
}

// The inputs are, in order, the view's own text, the media failure, the handoff failure and the
// switch. The first call fills in all of them and each later stage leaves the winner out, so the
// order of precedence itself is tested.
TEST(MediaIssue, prefersTheViewsOwnFailureThenTheMediaFailureThenAHandoffFailureWhileOn) {
    using Reason = handoff::MediaCommandFailure::Reason;
    using handoff::MediaCommandAction;
    const auto failure = [](Reason reason, MediaCommandAction action) {
        return handoff::MediaCommandFailure{"ID", action, reason, std::nullopt};
    };
    EXPECT_EQ(mediaIssueText({"媒体应用已退出，等待新的来源。", failure(Reason::sourceChanged, MediaCommandAction::play),
                              "x", true}),
              "媒体应用已退出，等待新的来源。");
    EXPECT_EQ(mediaIssueText({std::nullopt, failure(Reason::sourceChanged, MediaCommandAction::play), "x", true}),
              "媒体来源已变化，请重新操作。");
    // For a command that was not sent the text names the action, so play and pause differ.
    EXPECT_EQ(mediaIssueText({std::nullopt, failure(Reason::commandNotSent, MediaCommandAction::play), {}, true}),
              "播放指令未发送，请再试一次。");
    EXPECT_EQ(mediaIssueText({std::nullopt, failure(Reason::commandNotSent, MediaCommandAction::pause), {}, true}),
              "暂停指令未发送，请再试一次。");
    EXPECT_EQ(mediaIssueText({std::nullopt, failure(Reason::applicationUnavailable, MediaCommandAction::pause), {}, true}),
              "未能打开媒体应用，请自行切换过去。");
    EXPECT_EQ(mediaIssueText({std::nullopt, std::nullopt, "未能返回终端", true}), "未能返回终端");
    // The same handoff text as above, but with the switch off: it is dropped, and with nothing
    // else to report there is no issue at all.
    EXPECT_EQ(mediaIssueText({std::nullopt, std::nullopt, "未能返回终端", false}), std::nullopt);
}

// The switch is decisive: even a failed connection shows nothing while it is off. A blocked
// release asks the user to restart the program, so no retry is offered for it.
TEST(SoundIssue, showsOnlyWhileOnAndOffersRetryOnlyForAFailure) {
    EXPECT_FALSE(soundIssue(false, ExternalPhase::failed).shown);
    EXPECT_FALSE(soundIssue(true, ExternalPhase::ready).shown);
    const auto failed = soundIssue(true, ExternalPhase::failed);
    EXPECT_EQ(failed.title, "声音效果暂不可用");
    EXPECT_TRUE(failed.retry);
    const auto blocked = soundIssue(true, ExternalPhase::releaseBlocked);
    EXPECT_EQ(blocked.title, "请退出并重新打开 Quorvin");
    EXPECT_FALSE(blocked.retry);
}

TEST(ModeButton, isAtLeast88WideAndOtherwiseTheRoundedTitlePlus61) {
    // The title's width is rounded up before 61 is added, and 88 is the least. 26.2 becomes 27 +
    // 61 = 88, 27.01 becomes 28 + 61 = 89, and 40.2 becomes 41 + 61 = 102.
    EXPECT_EQ(modeButtonWidth(27.0), 88);
    EXPECT_EQ(modeButtonWidth(26.2), 88);
    EXPECT_EQ(modeButtonWidth(27.01), 89);
    EXPECT_EQ(modeButtonWidth(40.2), 102);
}

TEST(ModeButton, cellLayoutPlacesIconTitleAndChevron) {
    // Parts are centred in the 34 high cell: (34 - 16) / 2 = 9 for the icon and the title, (34 -
    // 10) / 2 = 12 for the chevron. The icon starts 10 from the left and the chevron ends 10 from
    // the right. The title fills what lies between, from 33 to 72, with 7 free after the icon and
    // 8 before the chevron.
    const auto layout = modeButtonCellLayout({0, 0, 100, 34}, 16);
    EXPECT_EQ(layout.icon, (Rect{10, 9, 16, 16}));
    EXPECT_EQ(layout.chevron, (Rect{80, 12, 10, 10}));
    EXPECT_EQ(layout.title, (Rect{33, 9, 39, 16}));
    // In a 40 wide cell the chevron starts at 20, so the title would have to end at 12 although it
    // starts at 33. The width of -21 is held at 0.
    EXPECT_EQ(modeButtonCellLayout({0, 0, 40, 34}, 16).title.width, 0) << "never negative";
}

// Rectangles are x, y, width, height with y growing upwards, so the expected point is the menu's
// top left corner and its y is the upper edge.
struct OriginCase {
    const char* name;
    Rect button;
    double width, height;
    Point expected;
};
class ModeMenuOrigin : public ::testing::TestWithParam<OriginCase> {};
// The menu's right edge lines up with the button's: 500 + 100 - 200 = 400. Above the button the
// top is 300 + 34 + 6 + 120 = 460. With the button at 700 that would be 860, past 792, so the menu
// hangs below with its top at 700 - 6 = 694. A menu 760 high fits neither way and its top is held
// at 792. Sideways, x is kept between 8 and 992 less the menu's width, here 792.
TEST_P(ModeMenuOrigin, placesTheMenuInsideTheInsetVisibleFrame) {
    const auto& c = GetParam();
    EXPECT_EQ(modeMenuOrigin(c.button, c.width, c.height, {0, 0, 1000, 800}), c.expected);
}
// Visible frame 0…1000 × 0…800 (y upwards), inset 8: 8…992 × 8…792.
INSTANTIATE_TEST_SUITE_P(
    Placements, ModeMenuOrigin,
    ::testing::Values(OriginCase{"aboveWhenThereIsRoom", {500, 300, 100, 34}, 200, 120, {400, 460}},
                      OriginCase{"belowWhenTheTopWouldPassTheFrame", {500, 700, 100, 34}, 200, 120, {400, 694}},
                      OriginCase{"clampedWhenItFitsNeither", {500, 400, 100, 34}, 200, 760, {400, 792}},
                      OriginCase{"keptInsideTheLeftEdge", {2, 300, 60, 34}, 200, 120, {8, 460}},
                      OriginCase{"keptInsideTheRightEdge", {950, 300, 100, 34}, 200, 120, {792, 460}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same rules with y growing downwards, where the result is still the top left corner. In the
// first case the menu would start at 20 - 6 - 140 = -126, so it goes below, at 20 + 34 + 6 = 60.
// In the second it fits above, at 400 - 6 - 140 = 254. In both, x is 200 + 100 - 250 = 50.
TEST(ModeMenuOrigin, topDownCoordinatesMirrorTheUpwardOnes) {
    // A button near the top of a window (y downwards): no room above, so the menu opens below it.
    const auto corner = modeMenuOriginTopDown({200, 20, 100, 34}, 250, 140, {0, 0, 360, 500});
    EXPECT_EQ(corner, (Point{50, 60}));
    // Near the bottom: above the button, its bottom 6 points above the button's top.
    const auto above = modeMenuOriginTopDown({200, 400, 100, 34}, 250, 140, {0, 0, 360, 500});
    EXPECT_EQ(above, (Point{50, 254}));
}

// The starting point of both connection tables: nothing connected, nothing in progress, no issue.
// Each case then changes only the fields it is about.
ConnectionFields noConnections() { return {}; }

struct RemovalCase {
    const char* name;
    AgentConnectionTool tool;
    // A plain function pointer is enough because the cases' lambdas capture nothing; one that
    // captured a variable would no longer convert.
    void (*change)(ConnectionFields&);
    ConnectionRemovalPresentation expected;
};
class RemovalPresentation : public ::testing::TestWithParam<RemovalCase> {};
TEST_P(RemovalPresentation, followsTheControllersConnectionFields) {
    auto fields = noConnections();
    GetParam().change(fields);
    EXPECT_EQ(removalPresentation(GetParam().tool, fields), GetParam().expected);
}
using P = ConnectionRemovalPresentation;
using T = AgentConnectionTool;
// The cases fix an order. A removal in progress comes first, then an issue text that opens with
// the marker 移除未完成：, which means retry, then whatever is connected or prepared, which can be
// removed. With none of these, removal is unavailable. A Codex CLI connection that failed still
// counts as something to remove.
INSTANTIATE_TEST_SUITE_P(
    Table, RemovalPresentation,
    ::testing::Values(
        RemovalCase{"codexNotInstalled", T::codexCLI, [](auto&) {}, P::unavailable},
        RemovalCase{"codexFailedStillRemoves", T::codexCLI,
                    [](auto& f) { f.codexConnectionState = connections::CodexConnectionState::failed("x"); }, P::remove},
        RemovalCase{"removingWinsOverRetry", T::codexDesktop,
                    [](auto& f) {
                        // Both conditions are set on purpose: the issue alone would give retry, as
                        // the next case shows.
                        f.desktopRemovalInProgress = true;
                        f.desktopSetupIssue = "移除未完成：插件仍在";
                    },
                    P::removing},
        RemovalCase{"desktopIncompleteRemoval", T::codexDesktop,
                    [](auto& f) { f.desktopSetupIssue = "移除未完成：插件仍在"; }, P::retry},
        RemovalCase{"desktopPreparedButOff", T::codexDesktop, [](auto& f) { f.desktopConnectionPrepared = true; },
                    P::remove},
        RemovalCase{"desktopNothing", T::codexDesktop, [](auto&) {}, P::unavailable},
        RemovalCase{"markerLaterInTheTextIsAnOrdinaryIssue", T::claudeCLI,
                    [](auto& f) {
                        // The marker's words stand here after another phrase, so the text is an
                        // ordinary issue. A search anywhere in the text would wrongly offer a
                        // retry.
                        f.claudeSetupIssue = "连接失败：移除未完成";
                        f.claudeCodeIntegrationEnabled = true;
                    },
                    P::remove},
        RemovalCase{"claudeIncompleteRemoval", T::claudeCLI,
                    [](auto& f) { f.claudeSetupIssue = "移除未完成：权限不足"; }, P::retry},
        RemovalCase{"cursorEnabled", T::cursor, [](auto& f) { f.cursorIntegrationEnabled = true; }, P::remove},
        RemovalCase{"cursorNothing", T::cursor, [](auto&) {}, P::unavailable}),
    [](const auto& info) { return std::string(info.param.name); });

struct ConnectCase {
    const char* name;
    AgentConnectionTool tool;
    void (*change)(ConnectionFields&);
    // Nothing means that no connect button is shown, which is different from a button with an
    // empty title.
    std::optional<std::string> title;
};
class ConnectButton : public ::testing::TestWithParam<ConnectCase> {};
TEST_P(ConnectButton, offersTheRightStartOrNothing) {
    auto fields = noConnections();
    GetParam().change(fields);
    EXPECT_EQ(connectButtonTitle(GetParam().tool, fields), GetParam().title);
}
using Phase = connections::AgentConnectionPresentation::Phase;
// Read this together with the removal table: where a removal runs or is incomplete, connecting is
// withheld. Prepared but switched off is the exception in which both tables offer something, to
// remove the connection and to connect.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectButton,
    ::testing::Values(
        ConnectCase{"codexNotInstalled", T::codexCLI, [](auto&) {}, "连接 Codex CLI"},
        ConnectCase{"codexFailedRetries", T::codexCLI,
                    [](auto& f) { f.codexConnectionState = connections::CodexConnectionState::failed("x"); },
                    "重试连接"},
        ConnectCase{"codexInstalled", T::codexCLI,
                    [](auto& f) { f.codexConnectionState = connections::CodexConnectionState::installed(); },
                    std::nullopt},
        ConnectCase{"desktopPreparedButOffStillConnects", T::codexDesktop,
                    [](auto& f) { f.desktopConnectionPrepared = true; }, "连接 Codex 桌面端"},
        ConnectCase{"desktopOnWithoutIssue", T::codexDesktop, [](auto& f) { f.desktopExperimentEnabled = true; },
                    std::nullopt},
        ConnectCase{"desktopOnWithAnIssue", T::codexDesktop,
                    [](auto& f) {
                        // Switched on without an issue, as in the case before, there is nothing to
                        // offer. The ordinary issue is what brings the button back.
                        f.desktopExperimentEnabled = true;
                        f.desktopSetupIssue = "插件未加载";
                    },
                    "连接 Codex 桌面端"},
        ConnectCase{"desktopWithheldWhileRemoving", T::codexDesktop, [](auto& f) { f.desktopRemovalInProgress = true; },
                    std::nullopt},
        ConnectCase{"desktopWithheldAfterIncompleteRemoval", T::codexDesktop,
                    [](auto& f) { f.desktopSetupIssue = "移除未完成：x"; }, std::nullopt},
        ConnectCase{"claudeUnconfigured", T::claudeCLI, [](auto&) {}, "连接 Claude Code"},
        ConnectCase{"claudeWithAnOrdinaryIssue", T::claudeCLI,
                    [](auto& f) {
                        // An ordinary issue does not withhold the button; an issue that opens with
                        // the removal marker does, as the Cursor case below shows.
                        f.claudeSetupIssue = "连接失败：x";
                        f.claudePhase = Phase::actionRequired;
                    },
                    "连接 Claude Code"},
        ConnectCase{"claudeWaiting", T::claudeCLI, [](auto& f) { f.claudePhase = Phase::waiting; }, std::nullopt},
        ConnectCase{"cursorAfterIncompleteRemoval", T::cursor, [](auto& f) { f.cursorSetupIssue = "移除未完成：x"; },
                    std::nullopt},
        ConnectCase{"cursorUnconfigured", T::cursor, [](auto&) {}, "连接 Cursor"}),
    [](const auto& info) { return std::string(info.param.name); });

// While removing there is nothing to press, hence the empty title. Claude and Cursor share one
// confirmation message and the desktop app has its own; only their being equal or different is
// tested, so the wording can change freely.
TEST(RemovalTexts, retryUsesItsOwnTitleAndTheDesktopItsOwnMessage) {
    EXPECT_EQ(removalActionTitle(P::remove), "移除连接");
    EXPECT_EQ(removalActionTitle(P::retry), "重试移除");
    EXPECT_EQ(removalActionTitle(P::removing), "");
    EXPECT_NE(removalConfirmationMessage(T::codexDesktop), removalConfirmationMessage(T::cursor));
    EXPECT_EQ(removalConfirmationMessage(T::claudeCLI), removalConfirmationMessage(T::cursor));
}

MenuButtonState buttonState(bool filled, bool emphasized, bool enabled, bool hovered, bool pressed = false) {
    MenuButtonState state;
    state.filled = filled;
    // Fixed to true for all looks tested here, so these tests say nothing about buttons that do
    // not dim when disabled.
    state.dimsWhenDisabled = true;
    state.emphasized = emphasized;
    state.enabled = enabled;
    state.hovered = hovered;
    state.pressed = pressed;
    return state;
}

// Two values are at work: the opacity of the whole button and that of its background. Disabling
// lowers the first to 0.45 and stops the hover effect on the second: a plain button gets 0, a
// filled one keeps 0.065 instead of the 0.12 it has when enabled and hovered. Pressing an enabled
// button lowers the whole to 0.65.
TEST(MenuButtonLook, dimsDisabledButtonsAndKeepsEmphasisWhetherHoveredOrNot) {
    const auto disabled = menuButtonLook(buttonState(false, false, false, true));
    EXPECT_EQ(disabled.opacity, 0.45);
    EXPECT_EQ(disabled.backgroundOpacity, 0) << "no hover background while disabled";
    EXPECT_EQ(menuButtonLook(buttonState(true, false, false, true)).backgroundOpacity, 0.065);
    // Emphasis must come out the same in both passes: the accent at 0.16, not replaced by the
    // hover background.
    for (const bool hovered : {false, true}) {
        const auto look = menuButtonLook(buttonState(false, true, true, hovered));
        EXPECT_TRUE(look.accentBackground);
        EXPECT_EQ(look.backgroundOpacity, 0.16);
    }
    EXPECT_EQ(menuButtonLook(buttonState(true, false, true, true)).backgroundOpacity, 0.12);
    EXPECT_EQ(menuButtonLook(buttonState(false, false, true, true, true)).opacity, 0.65);
}

TEST(UpdateButtonLook, isFilledWhileFocusedAndBolderUnderIncreasedContrast) {
    EXPECT_EQ(updateButtonLook(false, true, false, false).fillOpacity, 1);
    EXPECT_EQ(updateButtonLook(false, false, false, false).fillOpacity, 0.08);
    // These are the figures that the menu's own contrast test reads back from the drawn capsule: a
    // border 1 wide at full opacity.
    const auto contrast = updateButtonLook(false, false, false, true);
    EXPECT_EQ(contrast.borderWidth, 1);
    EXPECT_EQ(contrast.borderOpacity, 1);
    EXPECT_EQ(updateButtonLook(true, false, true, false).scale, 0.96);
}

// The focus ring shows only keyboard focus, stands apart from the control's edge and is wider with
// increased contrast.
// Around a control filled with an accent (the guide's prominent buttons, the menu's connection
// button), the ring keeps a wider gap: its colour lies close to that fill.
TEST(FocusRingLook, showsKeyboardFocusOnlyApartFromTheEdgeAndWiderWithIncreasedContrast) {
    // Goes through the four combinations of contrast and accent. The outset is measured to the
    // ring's outer edge, so the outset less the width is the free gap: a ring 2 wide needs an
    // outset of at least 3, or 4 around an accent fill. The map that QML receives must carry the
    // same two numbers.
    for (const bool contrast : {false, true})
        for (const bool onAccent : {false, true}) {
            EXPECT_FALSE(focusRingLook(false, contrast, onAccent).shown);
            const auto look = focusRingLook(true, contrast, onAccent);
            EXPECT_TRUE(look.shown);
            EXPECT_GE(look.width, 2);
            EXPECT_GE(look.outset - look.width, onAccent ? 2 : 1) << "a gap between the ring and the control";
            const QVariantMap shown = MenuTables().focusRing(true, contrast, onAccent);
            EXPECT_EQ(shown.value("outset").toDouble(), look.outset);
            EXPECT_EQ(shown.value("width").toDouble(), look.width);
        }
    EXPECT_GT(focusRingLook(true, true).width, focusRingLook(true, false).width);
}

// A scrolling view moves just far enough to show the control the keyboard reached, ring and all.
TEST(RevealedContentY, movesJustFarEnoughWithinTheContent) {
    // top and bottom bound the control in the content's coordinates; contentY is the scroll
    // position before the call and expected the one after it.
    struct Case { double top, bottom, contentY, expected; };
    // A view 100 high over content 300 high, with a margin of 5.
    const Case cases[] = {
        {40, 60, 20, 20},     // in sight: unchanged
        {130, 150, 20, 55},   // below: its bottom and margin come to the view's bottom
        {10, 30, 50, 5},      // above: its top and margin come to the view's top
        {2, 20, 50, 0},       // never above the content's start
        {280, 299, 0, 200},   // never past the content's end
        {10, 200, 50, 5},     // taller than the view: its top shows
    };
    for (const auto& c : cases)
        EXPECT_EQ(revealedContentY(c.top, c.bottom, c.contentY, 100, 300, 5), c.expected) << c.top << "-" << c.bottom;
    // The largest scroll position would be 60 - 100 = -40 here; the result must still be 0.
    EXPECT_EQ(revealedContentY(10, 40, 0, 100, 60, 5), 0) << "content shorter than the view does not scroll";
}

using quorvin::testing::contrastRatio;

// `over` seen through `color` drawn at `opacity` on it.
QColor blended(const QColor& color, double opacity, const QColor& over) {
    // Ordinary alpha blending, one channel at a time: at 0.13 a channel of 1 over 0 gives 0.13.
    // The result is opaque, so a contrast ratio can be taken from it directly.
    const auto mix = [opacity](double a, double b) { return a * opacity + b * (1 - opacity); };
    return QColor::fromRgbF(float(mix(color.redF(), over.redF())), float(mix(color.greenF(), over.greenF())),
                            float(mix(color.blueF(), over.blueF())));
}

// The ring stands out from every surface a control sits on by at least 3:1 (by 4.5:1 with increased
// contrast), in both appearances: the menu's and the guide's background, popups, cards, and the
// guide's tool cards, tinted with the accent up to 13 % when pressed.
TEST(FocusRingColour, standsOutFromEverySurfaceInBothAppearances) {
    for (const bool dark : {false, true})
        for (const bool contrast : {false, true}) {
            const platform::Appearance appearance{dark, contrast};
            const QColor ring = viewColor("focusRing", appearance);
            ASSERT_TRUE(ring.isValid());
            // The ratios below use the ring's colour as it stands. If it were translucent, the
            // surface would show through and the real contrast would be lower than the computed
            // one.
            EXPECT_EQ(ring.alpha(), 255);
            const std::pair<const char*, QColor> surfaces[] = {
                {"background", viewColor("background", appearance)},
                {"surface", viewColor("surface", appearance)},
                {"card", viewColor("card", appearance)},
                {"tool card", blended(viewColor("accent", appearance), 0.13, viewColor("background", appearance))},
            };
            for (const auto& [name, surface] : surfaces)
                EXPECT_GE(contrastRatio(ring, surface), contrast ? 4.5 : 3.0)
                    << name << (dark ? " dark" : " light") << (contrast ? " increased contrast" : "");
        }
}

// A scroll bar's thumb, drawn by the style at 75 % opacity, stands out by at least 3:1 from every
// surface a scroll bar lies on, in every look: the menu's and the settings' background, the help
// sheets' surface and the source details' card.
TEST(ScrollThumbColour, standsOutFromEverySurfaceAtTheOpacityItIsDrawnWith) {
    for (const bool dark : {false, true})
        for (const bool contrast : {false, true}) {
            const platform::Appearance appearance{dark, contrast};
            const QColor thumb = viewColor("scrollThumb", appearance);
            ASSERT_TRUE(thumb.isValid());
            // The table's colour must be opaque because the style adds its own 75 %. A translucent
            // entry would be thinned twice and look fainter than the blend checked below.
            EXPECT_EQ(thumb.alpha(), 255);
            for (const char* name : {"background", "surface", "card"}) {
                const QColor surface = viewColor(name, appearance);
                // The thumb is blended over the same surface it is compared with, since that
                // surface is what shows through it.
                EXPECT_GE(contrastRatio(blended(thumb, 0.75, surface), surface), 3.0)
                    << name << (dark ? " dark" : " light") << (contrast ? " increased contrast" : "");
            }
        }
}

// A drop-down list's rows read in every look: the text stands out from its row by at least 4.5:1,
// on the band of the row the pointer or the keyboard is on and on the others, which lie on the
// popup's surface; the band is set off from that surface. The same colours reach the views.
TEST(ListRowColors, textStandsOutFromItsRowHighlightedOrNotInEveryLook) {
    for (const bool dark : {false, true})
        for (const bool contrast : {false, true}) {
            const platform::Appearance appearance{dark, contrast};
            const std::string look = std::string(dark ? "dark" : "light") + (contrast ? ", increased contrast" : "");
            for (const bool highlighted : {false, true}) {
                const auto row = listRowColors(highlighted, appearance);
                ASSERT_TRUE(row.text.isValid() && row.row.isValid()) << look;
                EXPECT_EQ(row.row.alpha(), 255) << look;
                EXPECT_GE(contrastRatio(row.text, row.row), 4.5) << look << (highlighted ? ", highlighted" : "");
                // The route by which QML gets these colours; it must return the same pair as the
                // C++ function for the same look.
                const QVariantMap shown = ViewAppearance().listRow(highlighted, dark, contrast);
                EXPECT_EQ(shown.value("text").value<QColor>(), row.text) << look;
                EXPECT_EQ(shown.value("row").value<QColor>(), row.row) << look;
            }
            // A row that is not highlighted has exactly the popup's own colour, so the 1.2:1 below
            // measures the highlighted band against its neighbours too.
            EXPECT_EQ(listRowColors(false, appearance).row, viewColor("surface", appearance)) << look;
            EXPECT_GE(contrastRatio(listRowColors(true, appearance).row, viewColor("surface", appearance)), 1.2)
                << look << ": the highlighted row is not set off from the list";
        }
}

// The second flag is off in the first case, and the bar is a faint 4 × 4 dot at opacity 0.2. In
// these cases the third flag goes with the bar's width and spacing: 4 and 4 when set, 5 and 7 when
// clear. Computed heights such as 27.04 are compared with a small tolerance because they need not
// be exact in binary.
TEST(CognitiveSpaceGraphic, barsFollowActivityRefinementAndSnapshot) {
    const auto inactive = cognitiveBar(CognitiveGraphicInputs{false, false, true}, 8);
    EXPECT_EQ(inactive.width, 4);
    EXPECT_EQ(inactive.height, 4);
    EXPECT_EQ(inactive.fill, CognitiveBar::Fill::secondary);
    EXPECT_EQ(inactive.opacity, 0.2);
    const auto underwater = cognitiveBar(CognitiveGraphicInputs{true, true, false}, 8);
    EXPECT_EQ(underwater.width, 5);
    EXPECT_NEAR(underwater.height, 27.04, 1e-9);
    EXPECT_EQ(underwater.opacity, 0.5);
    const auto edge = cognitiveBar(CognitiveGraphicInputs{false, true, true}, 0);
    EXPECT_EQ(edge.width, 4);
    EXPECT_NEAR(edge.height, 10.56, 1e-9);
    EXPECT_NEAR(edge.opacity, 0.5, 1e-9);
    EXPECT_EQ(cognitiveBarSpacing(CognitiveGraphicInputs{true, true, true}), 4);
    EXPECT_EQ(cognitiveBarSpacing(CognitiveGraphicInputs{true, false, false}), 7);
}

// The tone has three cases: no focused terminal is secondary, a focused one that is not registered
// is orange, and a registered one is green. The count in the text is that of the registered
// terminals, so it is 1 even when none has the focus.
TEST(TerminalProbe, colourAndWordsFollowTheFocusedTerminal) {
    const auto none = terminalProbeBlock(std::nullopt, {"a"}, "ok");
    EXPECT_EQ(none.text, "诊断 · 前台终端：无\n注册终端数：1\n匹配：否\n检测：ok");
    EXPECT_EQ(none.tone, DiagnosticTone::secondary);
    EXPECT_EQ(terminalProbeBlock("b", {"a"}, "ok").tone, DiagnosticTone::orange);
    const auto matched = terminalProbeBlock("a", {"a", "b"}, "ok");
    EXPECT_EQ(matched.tone, DiagnosticTone::green);
    EXPECT_NE(matched.text.find("匹配：是"), std::string::npos);
}

// The command-line tools' summaries carry the terminals' reach as the way back decides it, and read
// wholly in English, the terminal sentence included.
TEST(ToolSupportSummary, theCommandLineToolsSayWhereTheWayBackReachesInEitherLanguage) {
    quorvin::testing::TemporaryHome home;
    // The bundle looks for its resources under the temporary home. The folder has to be created
    // first, because a symbolic link needs an existing parent; the link then leads to the
    // translation tables in the source tree, so the test reads the current ones.
    const platform::Bundle tables(home.path());
    std::filesystem::create_directories(tables.resourcePath(""));
    std::filesystem::create_directory_symlink(quorvin::testing::sourceRoot() / "resources/i18n", tables.resourcePath("i18n"));
    const auto english = [&tables](const std::string& text) { return language::localize(text, "en", tables); };

    const auto terminalsSentence = terminals::terminalReachSentence();
    // Appended to the expected texts instead of being copied into them, so the summaries must use
    // the same sentence as the terminals' own code.
    const auto codex = toolSupportSummary(terminals::AgentConnectionTool::codexCLI);
    EXPECT_EQ(codex, "工作、完成／错误、授权和同步等待回答提醒；不支持异步提问提醒。" + terminalsSentence);
    EXPECT_EQ(toolSupportSummary(terminals::AgentConnectionTool::claudeCLI),
              "工作、完成、授权／提问及解除反馈；不包含 Claude 桌面端。" + terminalsSentence);
    // The summary and the terminal sentence are joined before they are translated, so the
    // translation has to handle the combined text and not just its parts.
    EXPECT_EQ(english(codex),
              "Work, completion/error, permission and waiting-for-answer cues; no cue for asynchronous questions. "
              "Terminals: back to the exact session in cmux; to the window that shows the session in Ghostty, "
              "WezTerm, Warp, kitty, Alacritty, Zed (under X11); in GNOME Terminal, Konsole, xterm, VS Code, Cursor "
              "and any other terminal nothing is brought forward, and the handoff asks you to go there yourself.");
    for (const auto tool : {terminals::AgentConnectionTool::codexCLI, terminals::AgentConnectionTool::codexDesktop,
                            terminals::AgentConnectionTool::claudeCLI, terminals::AgentConnectionTool::cursor}) {
        const auto shown = english(toolSupportSummary(tool));
        // Needed because an empty text would pass the search for Chinese below.
        EXPECT_FALSE(shown.empty());
        // The ranges cover Chinese characters and punctuation as well as full-width forms, so a
        // leftover full-width comma or bracket is caught too. indexOf gives -1 when nothing
        // matches.
        EXPECT_EQ(QString::fromStdString(shown).indexOf(QRegularExpression(QStringLiteral("[\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}]"))), -1)
            << shown;
    }
}

TEST(TerminalProbe, readsWhollyInEnglish) {
    const quorvin::testing::EnglishTables tables;
    const auto english = [&tables](const std::string& text) { return tables.english(text); };
    // One pass without a focused terminal and one with a registered one, since the two produce
    // different words. The query result handed in is Chinese as well and must come out translated,
    // with the name Ghostty kept.
    for (const auto& focused : {std::optional<std::string>(), std::optional<std::string>("/dev/pts/3")}) {
        const auto text = terminalProbeBlock(focused, {"/dev/pts/3"}, "Ghostty 查询成功", english).text;
        EXPECT_FALSE(quorvin::testing::hasChinese(text)) << text;
        EXPECT_NE(text.find("Ghostty"), std::string::npos) << text;
    }
}

// The line is looked up by the focused terminal's id. A disconnected entry is red and a connected
// one secondary; a terminal without an entry, or no focused terminal, gives no line at all.
TEST(AppServerLine, isRedOnlyForADisconnectedEntryOfTheFocusedTerminal) {
    const std::map<std::string, std::string> diagnostics{{"t1", "已断线 · 3 秒前"}, {"t2", "已连接"}};
    EXPECT_EQ(appServerLine("t1", diagnostics)->tone, DiagnosticTone::red);
    EXPECT_EQ(appServerLine("t2", diagnostics)->tone, DiagnosticTone::secondary);
    EXPECT_EQ(appServerLine("t3", diagnostics), std::nullopt);
    EXPECT_EQ(appServerLine(std::nullopt, diagnostics), std::nullopt);
}

// Sorting uses the whole id and shortening comes afterwards. Sorted by the shortened text,
// "123456" would come before "abc"; by the full ids "abc" comes before "zz-terminal-123456". An id
// shorter than six characters is shown whole.
TEST(AgentEventRows, showTheLastSixCharactersOfEachTerminalSortedById) {
    const auto rows = agentEventRows({{"zz-terminal-123456", "b"}, {"abc", "a"}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"abc", "a"}));
    EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{"123456", "b"}));
    EXPECT_EQ(sortedJoined({"org.b", "org.a"}), "org.a, org.b");
}

// Checks only that each known symbol is mapped to a file that exists; whether the file draws
// anything is tested with the symbol images. An unknown name gives nothing, so callers have to
// check before they use the result.
TEST(SymbolIcons, everySymbolHasItsFile) {
    const std::filesystem::path folder = quorvin::testing::sourceRoot() / "resources/icons";
    for (const auto symbol : knownSymbols()) {
        const auto file = symbolIconFile(symbol);
        ASSERT_TRUE(file) << symbol;
        EXPECT_TRUE(std::filesystem::exists(folder / *file)) << symbol;
    }
    EXPECT_EQ(symbolIconFile("no.such.symbol"), std::nullopt);
}

}  // namespace
}  // namespace quorvin::interface

namespace quorvin::interface {
namespace {

// The views hand the status table the controller's presentations as they come ({state: {phase,
// issue}, title, ...}); the views' stand-ins hand plain phases. Both must read the same.
TEST(MenuTablesStatus, readsAConnectionPhaseInEveryFormTheViewsPass) {
    // Three shapes of the same phase: wrapped in a presentation's state, as the bare state map,
    // and as plain text.
    const auto nested = [](const char* phase) {
        return QVariant(QVariantMap{{"state", QVariantMap{{"phase", phase}}}, {"title", "t"}});
    };
    const auto stateOnly = [](const char* phase) { return QVariant(QVariantMap{{"phase", phase}}); };
    const auto plainText = [](const char* phase) { return QVariant(QString::fromLatin1(phase)); };
    MenuTables tables;
    const auto hintFor = [&](const std::function<QVariant(const char*)>& form, const char* codexPhase) {
        // Only the first tool's phase varies. The others stay unconfigured, so a change in the
        // hint can come only from the phase under test.
        const QVariantList states{form(codexPhase), form("unconfigured"), form("unconfigured"), form("unconfigured")};
        return tables.status({{"enabled", true}, {"mode", "music"}, {"toolStates", states}}).value("hint").toString();
    };
    // Each lambda has its own type, and a braced list in a range-for needs one common type, hence
    // the explicit std::function.
    for (const auto& form : {std::function<QVariant(const char*)>(nested), std::function<QVariant(const char*)>(stateOnly),
                             std::function<QVariant(const char*)>(plainText)}) {
        EXPECT_EQ(hintFor(form, "unconfigured"), "connect");
        EXPECT_EQ(hintFor(form, "waiting"), "continueSetup");
        // Only excludes "connect": if a form were not understood, a finished tool would look
        // unconfigured and bring that hint back.
        EXPECT_NE(hintFor(form, "complete"), "connect");
    }
}

}  // namespace
}  // namespace quorvin::interface
