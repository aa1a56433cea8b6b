// The guide window offscreen: when a request only brings the guide forward and when it builds fresh
// content, its sizes and place, the pin's floating level, and what closing and finishing do.
#include "app/interface/Texts.h"
#include "tests/app/guide/GuideWindowFixture.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

namespace quorvin::guide {
namespace {

using testing::GuideWindow;
using testing::presentation;

QPointer<GuideFlowController> flowOf(GuideWindow& guide) { return guide.controller->flow(); }

// An item of the scene by its name, wherever the views' loaders put it.
QQuickItem* itemNamed(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = itemNamed(child, name)) return found;
    return nullptr;
}

void waitForResize(GuideWindow& guide) {
    for (int i = 0; i < 50 && guide.controller->resizing(); ++i) QTest::qWait(20);
}

TEST(GuideWindow, aVisibleFullGuideIsOnlyBroughtForwardAndKeepsItsDemo) {
    GuideWindow guide("zh-Hans");
    guide.controller->openForNewUser();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(guide.controller->window()));
    const auto first = flowOf(guide);
    first->startExperience();
    EXPECT_EQ(guide.menuResets, 1);

    guide.controller->open(false, {}, false);
    EXPECT_EQ(flowOf(guide), first);
    EXPECT_TRUE(first->demo().running);
    EXPECT_EQ(guide.menuResets, 2);   // a pending menu opening gives way every time

    // From the settings' about page: a fresh guide from the welcome page in the same window.
    guide.controller->open(false, {}, true);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(flowOf(guide)->pageIndex(), 0);
}

TEST(GuideWindow, connectionOnlyAlwaysRebuildsAndAFullGuideAfterItKeepsThePlace) {
    GuideWindow guide("zh-Hans");
    guide.controller->open(true, QStringLiteral("cursor"), false);
    QQuickWindow* window = guide.controller->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->size(), QSize(460, 540));
    EXPECT_EQ(window->title(), interface::Texts().localize(QStringLiteral("Quorvin · 连接 AI 工具")));
    const auto first = flowOf(guide);
    EXPECT_EQ(first->selectedToolText(), QStringLiteral("cursor"));
    EXPECT_FALSE(first->allowsToolSelection());

    guide.controller->open(true, QStringLiteral("cursor"), false);
    EXPECT_TRUE(first.isNull()) << "a connection-only request rebuilds even for the same tool";

    window->setPosition(200, 120);
    const int centre = window->x() + window->width() / 2;
    guide.controller->open(false, {}, false);
    EXPECT_EQ(guide.controller->window(), window) << "one window for the life of the process";
    waitForResize(guide);
    EXPECT_EQ(window->size(), QSize(760, 540));
    EXPECT_EQ(window->y(), 120) << "the top edge stays";
    EXPECT_NEAR(window->x() + window->width() / 2, centre, 1) << "the horizontal centre stays";
    EXPECT_EQ(window->title(), interface::Texts().localize(QStringLiteral("Quorvin · 开始使用")));
}

TEST(GuideWindow, stageChangesResizeAndOnlyTheVisibleSecondSizingAnimates) {
    GuideWindow guide("zh-Hans");
    guide.controller->openForNewUser();
    QQuickWindow* window = guide.controller->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_FALSE(guide.controller->resizing()) << "the first sizing is never animated";
    EXPECT_EQ(window->size(), QSize(760, 540));
    window->setPosition(100, 80);

    flowOf(guide)->skipToConnection();
    EXPECT_TRUE(guide.controller->resizing());
    waitForResize(guide);
    EXPECT_EQ(window->geometry(), QRect(100 + 150, 80, 460, 540));
}

// The pages are laid out for their stage's size: the window manager can neither resize nor
// maximise the window, on any stage, while the guide still changes it from stage to stage.
TEST(GuideWindow, eachStageFixesTheWindowsSize) {
    GuideWindow guide("zh-Hans");
    guide.controller->openForNewUser();
    QQuickWindow* window = guide.controller->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const auto fixedAt = [window](QSize size) {
        return window->size() == size && window->minimumSize() == size && window->maximumSize() == size;
    };
    EXPECT_TRUE(fixedAt(QSize(760, 540)));
    EXPECT_FALSE(window->flags().testFlag(Qt::WindowMaximizeButtonHint));
    flowOf(guide)->skipToConnection();
    waitForResize(guide);
    EXPECT_TRUE(fixedAt(QSize(460, 540)));
    guide.controller->open(false, {}, true);
    waitForResize(guide);
    EXPECT_TRUE(fixedAt(QSize(760, 540)));
}

// Reduce Motion switched on the desktop while the guide is open: the demo, the sound graphic and
// the next change of size stop moving without a new guide.
TEST(GuideWindow, followsReduceMotionAsTheDesktopSwitchesIt) {
    auto& desktop = platform::DesktopAppearance::shared();
    desktop.set({});
    GuideWindow guide("zh-Hans");
    guide.controller->openForNewUser();
    QQuickWindow* window = guide.controller->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QPointer<GuideFlowController> flow = flowOf(guide);
    flow->startExperience();
    QQuickItem* graphic = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        graphic = itemNamed(window->contentItem(), QStringLiteral("cognitiveSpaceGraphic"));
        return graphic != nullptr;
    }, 3000));
    EXPECT_FALSE(flow->reduceMotion());
    EXPECT_FALSE(graphic->property("reduceMotion").toBool());

    desktop.set({.reduceMotion = true});
    EXPECT_EQ(flowOf(guide), flow) << "the same guide follows";
    EXPECT_TRUE(flow->reduceMotion());
    EXPECT_TRUE(graphic->property("reduceMotion").toBool());
    flow->skipToConnection();
    EXPECT_FALSE(guide.controller->resizing()) << "the change of size is not animated";
    EXPECT_EQ(window->size(), QSize(460, 540));

    desktop.set({});
    EXPECT_FALSE(flow->reduceMotion());
}

TEST(GuideWindow, floatsOnlyOnAToolWithThePinOn) {
    GuideWindow guide("zh-Hans");
    guide.controller->open(true, {}, false);
    QQuickWindow* window = guide.controller->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const auto onTop = [window] { return window->flags().testFlag(Qt::WindowStaysOnTopHint); };
    EXPECT_FALSE(onTop());
    flowOf(guide)->chooseTool(QStringLiteral("claudeCLI"));
    EXPECT_TRUE(onTop());
    flowOf(guide)->setPinConnection(false);
    EXPECT_FALSE(onTop());
    flowOf(guide)->setPinConnection(true);
    flowOf(guide)->backToToolList();
    EXPECT_FALSE(onTop());
}

TEST(GuideWindow, closingHidesAndStopsTheDemoAndTheNextRequestRebuilds) {
    GuideWindow guide("zh-Hans");
    guide.controller->openForNewUser();
    QQuickWindow* window = guide.controller->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const auto first = flowOf(guide);
    first->startExperience();
    ASSERT_TRUE(first->demo().running);

    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(first->demo().running);

    guide.controller->openForNewUser();
    EXPECT_EQ(guide.controller->window(), window);
    EXPECT_TRUE(first.isNull()) << "a hidden full guide is rebuilt";
    EXPECT_TRUE(window->isVisible());
}

// Whatever replaces a guide whose sample plays or still fades out, its preview ends with it: the
// live handoff controller leaves its experience preview and the sound assistance follows the
// handoff switch again, without waiting for a fade that nobody would finish.
struct Replacement {
    const char* name;
    bool closedFirst;      // the window was closed, so the leaving fade runs
    bool connectionOnly;
    const char* tool;
    bool rebuild;
    bool narrativeEnabled;
    friend void PrintTo(const Replacement& replacement, std::ostream* out) { *out << replacement.name; }
};

class GuideReplacement : public ::testing::TestWithParam<Replacement> {};

TEST_P(GuideReplacement, endsThePreviewOfTheGuideItReplaces) {
    const auto& replacement = GetParam();
    GuideWindow guide("zh-Hans");
    guide.live.narrativeEnabled = replacement.narrativeEnabled;
    guide.controller->openForNewUser();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(guide.controller->window()));
    const auto first = flowOf(guide);
    first->startExperience();
    ASSERT_TRUE(first->player().playing());
    ASSERT_TRUE(guide.live.previewActive);
    ASSERT_FALSE(guide.live.assistanceEnabled);

    if (replacement.closedFirst) {
        guide.controller->window()->close();
        guide.advance(0.3);
        EXPECT_TRUE(guide.live.previewActive) << "the preview fades out over 0.8 s";
    }
    guide.controller->open(replacement.connectionOnly, QString::fromLatin1(replacement.tool), replacement.rebuild);
    ASSERT_TRUE(first.isNull()) << "the request builds fresh content";
    EXPECT_FALSE(guide.live.previewActive);
    EXPECT_EQ(guide.live.assistanceEnabled, replacement.narrativeEnabled);
    EXPECT_EQ(GuideAudition::current(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Requests, GuideReplacement,
                         ::testing::Values(Replacement{"reopenedWithinTheFade", true, false, "", false, true},
                                           Replacement{"reopenedWithTheSwitchOff", true, false, "", false, false},
                                           Replacement{"connectionFromTheMenu", false, true, "claudeCLI", false, true},
                                           Replacement{"rebuiltFromTheSettings", false, false, "", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GuideWindow, finishingAFullGuideRecordsTheFirstUseClosesAndOpensTheMenu) {
    GuideWindow guide("zh-Hans");
    auto tools = guide.audio->property("toolStates").toMap();
    tools["cursor"] = presentation("complete", {{"configured", true}});
    guide.audio->setProperty("toolStates", tools);
    guide.controller->openForNewUser();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(guide.controller->window()));
    flowOf(guide)->complete();
    EXPECT_FALSE(guide.controller->window()->isVisible());
    EXPECT_EQ(guide.menuOpenings, 1);
    EXPECT_TRUE(guide.audio->property("calls").toStringList().contains(QStringLiteral("setFirstUseDisposition:completed")));
}

}  // namespace
}  // namespace quorvin::guide
