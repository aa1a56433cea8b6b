// Renders the daily menu in its main states, in Chinese and in English, light and dark, to PNG files under
// build/screenshots/interface, and checks the layout: no text runs past its row and no item lies
// outside the window; in English no text holds Chinese. The stand-in models are the QML ones the
// view tests use.
#include "app/interface/ButtonKeys.h"
#include "app/interface/MenuBarContent.h"
#include "app/interface/SymbolIcons.h"
#include "app/interface/SymbolImageProvider.h"
#include "app/interface/Texts.h"
#include "app/interface/ViewAppearance.h"
#include "app/platform/DesktopAppearance.h"
#include "tests/app/interface/FocusWalk.h"
#include "tests/app/interface/ScreenshotLayout.h"
#include "tests/common/BuildTree.h"
#include "tests/common/ContrastRatio.h"
#include "tests/common/FakeDesktopPortal.h"
#include "tests/common/PrivateSessionBus.h"
#include "tests/common/QuickViewSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

namespace quorvin::interface {
namespace {

const QString kOutput =
    QString::fromStdString((quorvin::testing::buildRoot() / "screenshots/interface/").string());

struct Models {
    std::unique_ptr<QObject> audio;
    std::unique_ptr<QObject> narrative;
    std::unique_ptr<QObject> updater;
};

// The file name is relative to the view tests' folder. Callers check the returned pointers before
// they dereference them, because State::apply takes references.
std::unique_ptr<QObject> makeFake(QQmlEngine& engine, const QString& file) {
    return quorvin::testing::makeQmlStandIn(engine, "tests/app/interface/views/" + file.toStdString());
}

// The four values follow the order Codex CLI, Codex desktop, Claude CLI, Cursor. So
// tools("complete", "unconfigured", "complete", "unconfigured") sets up the two command-line tools
// and leaves the others alone.
QVariantMap tools(const char* codex, const char* desktop, const char* claude, const char* cursor) {
    return {{"codexCLI", codex}, {"codexDesktop", desktop}, {"claudeCLI", claude}, {"cursor", cursor}};
}

// The id matters beyond the data: the focus test looks for an item named after it,
// dailyMenu.pendingAgent.a for "a", and for the recorded call handOff:a.
QVariantMap agent(const char* id, const char* label, const char* state) {
    return {{"id", id}, {"label", label}, {"state", state}};
}

// The name goes into the PNG's file name and the fault texts, and MenuFocus looks a state up by
// it, so it must stay unique. apply runs before the view exists; act runs after the window is
// exposed.
struct State {
    const char* name;
    std::function<void(QObject& audio, QObject& narrative, QObject& updater)> apply;
    // What the user does once the menu shows (open the mode menu); nothing when empty.
    std::function<void(QQuickItem& content)> act = {};
};

// The list is built on the first call and returned by reference. MenuFocus relies on that: it
// takes begin() and end() from separate calls, and these form a range only because both come from
// the same vector.
const std::vector<State>& states() {
    static const std::vector<State> all{
        {"new-user",
         [](QObject& audio, QObject&, QObject&) {
             audio.setProperty("toolStates", tools("unconfigured", "hostUnavailable", "unconfigured", "hostUnavailable"));
         }},
        {"working",
         [](QObject& audio, QObject& narrative, QObject& updater) {
             audio.setProperty("toolStates", tools("complete", "unconfigured", "complete", "unconfigured"));
             audio.setProperty("agents", QVariantList{agent("a", "Codex · api", "working")});
             audio.setProperty("hasVerifiedExternalAudio", true);
             audio.setProperty("selectedSnapshot", "cognitiveSpace");
             audio.setProperty("externalSource", QVariantMap{{"name", "Spotify"}});
             audio.setProperty("currentMediaOwner", "com.spotify.Client");
             audio.setProperty("firstUse", QVariantMap{{"disposition", "completed"}});
             narrative.setProperty("presentation", QVariantMap{{"hasAvailableMedia", true}, {"activity", "available"}});
             // The focus walk of this state expects dailyMenu.viewUpdate, so the state has to
             // offer a newer version.
             updater.setProperty("availableVersion", "1.4.0");
         }},
        {"countdown",
         [](QObject& audio, QObject& narrative, QObject&) {
             audio.setProperty("toolStates", tools("complete", "unconfigured", "unconfigured", "unconfigured"));
             audio.setProperty("currentMediaOwner", "org.mpris.MediaPlayer2.mpv");
             narrative.setProperty("mode", "播客");
             narrative.setProperty("pending", QVariantList{agent("a", "Codex · api", "ready")});
             narrative.setProperty("countdown", QVariantMap{{"kind", "human"}});
         }},
        {"permission",
         [](QObject& audio, QObject& narrative, QObject&) {
             audio.setProperty("toolStates", tools("complete", "unconfigured", "complete", "unconfigured"));
             // The one blocked session matches the one "permission" entry in the pending list
             // below; the second entry is merely ready, so the menu has both kinds to show
             // together.
             audio.setProperty("blockedSessionCount", 1);
             narrative.setProperty("mode", "视频");
             narrative.setProperty("pending", QVariantList{agent("a", "Claude Code · web", "permission"),
                                                           agent("b", "Codex · api", "ready")});
         }},
        {"media-failure",
         [](QObject& audio, QObject& narrative, QObject&) {
             audio.setProperty("toolStates", tools("complete", "unconfigured", "unconfigured", "unconfigured"));
             audio.setProperty("currentMediaOwner", "org.mpris.MediaPlayer2.vlc · PID 4242");
             // Two separate problems are set at once: the failed connection here and the failed
             // play command below. The focus walk needs both, since it looks for
             // dailyMenu.mediaIssue as well as dailyMenu.soundIssueDetails in this state.
             audio.setProperty("externalConnectionStatus", QVariantMap{{"phase", "failed"}, {"detail", "x"}});
             narrative.setProperty("mediaFailure", QVariantMap{{"id", "F1"}, {"action", "play"}, {"reason", "commandNotSent"}});
         }},
        {"choices-not-saved",
         [](QObject& audio, QObject& narrative, QObject&) {
             audio.setProperty("toolStates", tools("complete", "unconfigured", "unconfigured", "unconfigured"));
             // A long home: the path has nowhere to break but must stay inside the menu.
             const QString unsaved = QStringLiteral(
                 "未能保存更改：无法写入 /home/a-rather-long-user-name/.config/com.quorvin.app/preferences.json。");
             // Both save failures carry the same long text, so one picture tests the wrapping in
             // both places where it can appear.
             narrative.setProperty("enabledSaveFailure", unsaved);
             narrative.setProperty("modeSaveFailure", unsaved);
         }},
        {"mode-menu",
         [](QObject& audio, QObject&, QObject&) {
             audio.setProperty("toolStates", tools("complete", "unconfigured", "complete", "unconfigured"));
         },
         [](QQuickItem& content) {
             auto* button = quorvin::testing::findItem(&content, QStringLiteral("dailyMenu.modeMenu"));
             // ASSERT_TRUE returns from this lambda only. The test is marked as failed, but its
             // caller goes on to grab and check the window. It also needs a function that returns
             // void, which is why act returns nothing.
             ASSERT_TRUE(button);
             QMetaObject::invokeMethod(button, "openMenu");
             auto* popup = button->property("menu").value<QObject*>();
             ASSERT_TRUE(popup);
             // A Qt Quick popup's "opened" becomes true only when its enter transition is over, so
             // waiting for it keeps a half-opened menu out of the picture and out of the layout
             // check.
             ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, 5000));
         }},
    };
    return all;
}

using screenshots::checkLayout;

// The menu on the stand-ins in `window`, shown; empty (and the test failed) when it does not load.
std::unique_ptr<QQuickItem> showMenu(QQmlEngine& engine, const Models& models, QQuickWindow& window,
                                     double heightLimit = 620.0) {
    MenuBarContentOptions options;
    // 620 is the upper bound that menuHeightLimit can give. The scroll test passes the lower
    // bound, 300, instead, to make the menu taller than it may be and bring up the scroll bar.
    options.menuHeightLimit = heightLimit;
    QString error;
    // The caller becomes the owner. It should hold the result in a variable declared after the
    // window and the models, so that the content is destroyed first.
    std::unique_ptr<QQuickItem> content(createMenuBarContent(
        engine, window, {models.audio.get(), models.narrative.get(), models.updater.get()}, options, &error));
    // EXPECT is used because GoogleTest's ASSERT macros work only in functions that return void.
    // The explicit return below takes over the stopping, and callers must check for null.
    EXPECT_TRUE(content) << error.toStdString();
    if (!content) return content;
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    return content;
}

// The fixture holds nothing itself. The parameter brings the language, the dark flag and the
// suffix that tells the renderings' files apart.
class MenuScreenshots : public ::testing::TestWithParam<screenshots::Rendering> {};

// One test case runs per rendering and goes through all the states. A failed ASSERT ends that
// rendering at once, while layout and language faults are gathered and let the remaining states
// run.
TEST_P(MenuScreenshots, rendersEveryMainStateWithinTheWindow) {
    const QString language = QString::fromLatin1(GetParam().language);
    // Set before the loop builds its first view, and reset after the loop, because the setting is
    // static and would otherwise reach the tests that run later in the same process.
    Texts::setLanguageForNewViews(language);
    // This object lives until the test ends, so all states of the rendering are drawn in its
    // appearance.
    const screenshots::RenderedAppearance appearance(GetParam().dark);
    // QImage::save creates no folders; without this the save below would fail on a fresh build
    // tree.
    QDir().mkpath(kOutput);
    std::vector<std::string> faults;
    for (const auto& state : states()) {
        QQmlEngine engine;
        prepareInterfaceEngine(engine);
        Models models{makeFake(engine, "FakeAudio.qml"), makeFake(engine, "FakeNarrative.qml"),
                      makeFake(engine, "FakeUpdater.qml")};
        ASSERT_TRUE(models.audio && models.narrative && models.updater);
        // Applied before the content is made, so the view is built on the state's values instead
        // of changing into them while it is watched.
        state.apply(*models.audio, *models.narrative, *models.updater);

        QQuickWindow window;
        QString error;
        MenuBarContentOptions options;
        options.menuHeightLimit = 620.0;
        QQuickItem* content = createMenuBarContent(
            engine, window, {models.audio.get(), models.narrative.get(), models.updater.get()}, options, &error);
        ASSERT_TRUE(content) << error.toStdString();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        if (state.act) state.act(*content);
        // Runs the event loop for a moment, so that pending layout and painting are done before
        // sizes are read and the window is grabbed.
        QTest::qWait(50);
        // The width is fixed at 360 whatever the state shows. Only the height follows the content,
        // and a height of 300 or less would mean that the menu has collapsed.
        EXPECT_EQ(window.width(), 360);
        EXPECT_GT(window.height(), 300);

        const QImage image = window.grabWindow();
        ASSERT_FALSE(image.isNull());
        // Both parts are needed: with the state's name alone, each rendering would overwrite the
        // picture of the one before.
        const QString file = kOutput + QStringLiteral("menu-%1-%2.png")
                                           .arg(QLatin1String(state.name), QString::fromStdString(GetParam().suffix()));
        ASSERT_TRUE(image.save(file)) << file.toStdString();
        // The window's own items: the content and whatever opens over it (the mode menu).
        checkLayout(window.contentItem(), QRectF(0, 0, window.width(), window.height()),
                    std::string(state.name) + "/" + GetParam().suffix(), faults);
        // Chinese text is expected in the Chinese renderings, so this check makes sense for
        // English only.
        if (language == QLatin1String("en")) screenshots::checkEnglish(window.contentItem(), state.name, faults);
        delete content;
    }
    for (const auto& fault : faults) ADD_FAILURE() << fault;
    Texts::setLanguageForNewViews({});
}

// GoogleTest needs these names to be unique and made of ASCII letters, digits and underscores;
// name() has to keep to that.
INSTANTIATE_TEST_SUITE_P(Renderings, MenuScreenshots, ::testing::ValuesIn(screenshots::kRenderings),
                         [](const auto& info) { return info.param.name(); });

// The menu walked with Tab in each appearance, with and without increased contrast: every control
// it reaches, in the menu, in its more, mode and waiting-agents menus and in the source details
// opened from the keyboard, shows its focus; Escape gives the focus back to the opener, and Return
// acts on the control it is on.
// The grabs are saved under build/screenshots/interface/focus.
class MenuFocus : public ::testing::TestWithParam<focuswalk::Look> {};

// For each listed state the test tabs through the menu as first shown, then opens that state's
// popups one after the other from the keyboard. Faults from the walk and from the checks here go
// into one list, which is reported at the end.
TEST_P(MenuFocus, everyControlTheKeyboardReachesShowsItsFocus) {
    const focuswalk::LookOfTheDesktop look(GetParam());
    std::vector<std::string> faults;
    // New user: the connection button; working: the media controls, the waiting agents and the
    // update; media failure: the button and its callout.
    const std::vector<std::pair<const char*, std::vector<QString>>> walks{
        {"new-user", {QStringLiteral("dailyMenu.masterSwitch"), QStringLiteral("dailyMenu.connectionAction"),
                      QStringLiteral("dailyMenu.modeMenu"), QStringLiteral("dailyMenu.settings"),
                      QStringLiteral("dailyMenu.more")}},
        {"working", {QStringLiteral("dailyMenu.pendingAgents"), QStringLiteral("dailyMenu.modeMenu"),
                     QStringLiteral("dailyMenu.viewUpdate")}},
        {"media-failure", {QStringLiteral("dailyMenu.mediaIssue")}},
    };
    // The menus and the source details, each opened from the keyboard, walked through and left
    // with Escape; where `acted` is named, opened again and that control pressed with Return.
    struct Opened {
        // Ties the entry to a state in `walks`: the inner loop skips entries whose name differs,
        // so a name missing from `walks` would never be tested.
        std::string walk;
        QString opener;
        std::vector<QString> controls;
        // Left empty, the entry ends after the Escape check and nothing is pressed.
        QString acted = {};
        // Must be set whenever `acted` is: it is called without a test for emptiness, and calling
        // an empty std::function throws.
        std::function<bool(QObject& narrative, QQuickItem& content)> acts = {};
    };
    const auto called = [](const char* call) {
        return [call](QObject& narrative, QQuickItem&) {
            return narrative.property("calls").toStringList().contains(QString::fromUtf8(call));
        };
    };
    // The entries of one state run in this order on the same open menu, so what an earlier one
    // changes is still there for the later ones. In new-user the more menu is walked before the
    // mode menu sets 播客.
    const std::vector<Opened> opened{
        {"new-user", QStringLiteral("dailyMenu.more"), {QStringLiteral("dailyMenu.guide"), QStringLiteral("dailyMenu.quit")}},
        {"new-user", QStringLiteral("dailyMenu.modeMenu"),
         {QStringLiteral("dailyMenu.mode.音乐"), QStringLiteral("dailyMenu.mode.播客"), QStringLiteral("dailyMenu.mode.视频")},
         QStringLiteral("dailyMenu.mode.播客"), called("setMode:播客")},
        {"working", QStringLiteral("dailyMenu.pendingAgents"),
         {QStringLiteral("dailyMenu.pendingAgent.a"), QStringLiteral("dailyMenu.pendingAgent.b")},
         QStringLiteral("dailyMenu.pendingAgent.a"), called("handOff:a")},
        {"media-failure", QStringLiteral("dailyMenu.soundIssueDetails"),
         {QStringLiteral("dailyMenu.sourceDetails.retry"), QStringLiteral("dailyMenu.sourceDetails.done")},
         QStringLiteral("dailyMenu.sourceDetails.done"),
         [](QObject&, QQuickItem& content) {
             // Done leaves its mark in the view and not in the recorded calls, so the check reads
             // the section's own property. If the section is not found, the result is false and is
             // reported as a fault, without a null access.
             auto* section = quorvin::testing::findItem(&content, QStringLiteral("dailyMenu.media"));
             return section && !section->property("showSourceDetails").toBool();
         }},
    };
    for (const auto& [name, expected] : walks) {
        // The names are C strings; wrapping one side in std::string compares their text, where ==
        // on the pointers would compare addresses.
        const auto state = std::find_if(states().begin(), states().end(),
                                        [&](const State& s) { return std::string(s.name) == name; });
        ASSERT_NE(state, states().end()) << name;
        QQmlEngine engine;
        prepareInterfaceEngine(engine);
        Models models{makeFake(engine, "FakeAudio.qml"), makeFake(engine, "FakeNarrative.qml"),
                      makeFake(engine, "FakeUpdater.qml")};
        ASSERT_TRUE(models.audio && models.narrative && models.updater);
        state->apply(*models.audio, *models.narrative, *models.updater);
        // The state by itself sets no pending agents, but its walk expects the pendingAgents
        // button and the items a and b in its menu. They are added before the view is built.
        if (std::string(name) == "working")
            models.narrative->setProperty("pending", QVariantList{agent("a", "Codex · api", "ready"),
                                                                  agent("b", "Claude Code · web", "ready")});
        QQuickWindow window;
        const auto content = showMenu(engine, models, window);
        ASSERT_TRUE(content);
        // Key events and active focus belong to the active window; without this the Tab presses
        // might reach nothing.
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

        // Return presses the focused button, as in the program.
        ButtonKeys buttonKeys;
        // The filter is a local object, made anew for each state. Qt drops an event filter from
        // the application when the filter is destroyed, so the filters do not pile up over the
        // loop.
        QGuiApplication::instance()->installEventFilter(&buttonKeys);
        focuswalk::Walk walk(window, std::string("menu-") + name + "-" + GetParam().name(), kOutput + "focus/", faults);
        walk.start();
        walk.tabThrough(40, expected);
        for (const auto& popup : opened) {
            if (popup.walk != name) continue;
            auto* button = quorvin::testing::findItem(content.get(), popup.opener);
            ASSERT_TRUE(button) << popup.opener.toStdString();
            const std::string where = std::string(name) + ", " + popup.opener.toStdString();
            // The reason matters: Qt Quick Controls turn on visualFocus for keyboard reasons such
            // as Tab, and the check after Escape asks for it.
            button->forceActiveFocus(Qt::TabFocusReason);
            walk.press(Qt::Key_Space);
            walk.tabThrough(6, popup.controls);
            walk.press(Qt::Key_Escape);
            // Both conditions are needed. Focus can return to the right button for a reason that
            // is not the keyboard's, and then the button has the focus but no ring.
            if (walk.focused() != button || !button->property("visualFocus").toBool())
                faults.push_back(where + ": after Escape the focus is not back on the opener with its ring");
            if (popup.acted.isEmpty()) continue;
            // Open again; Tab to the control, whose Return acts as a click does.
            QTest::keyClick(&window, Qt::Key_Space);
            // Stops as soon as the wanted control has the focus, with no press at all if it has it
            // on opening, and gives up after six presses or when nothing has the focus. The check
            // below tells these endings apart.
            for (int press = 0; press < 6 && walk.focused() && walk.focused()->objectName() != popup.acted; ++press)
                QTest::keyClick(&window, Qt::Key_Tab);
            if (!walk.focused() || walk.focused()->objectName() != popup.acted) {
                faults.push_back(where + ": Tab never reaches " + popup.acted.toStdString());
                continue;
            }
            QTest::keyClick(&window, Qt::Key_Return);
            // Gives the action and the closing of the popup a moment to take effect before both
            // are checked.
            QTest::qWait(30);
            if (!popup.acts(*models.narrative, *content))
                faults.push_back(where + ": Return on " + popup.acted.toStdString() + " did nothing");
            if (walk.focused() != button) faults.push_back(where + ": after Return the focus is not back on the opener");
        }
        walk.check();
    }
    for (const auto& fault : faults) ADD_FAILURE() << fault;
}

// Each look is a test of its own, so a failure names the look it belongs to.
INSTANTIATE_TEST_SUITE_P(Looks, MenuFocus, ::testing::ValuesIn(focuswalk::kLooks),
                         [](const auto& info) { return info.param.name(); });

// The real appearance reader on a private bus with a stand-in portal, and the real menu view: the
// desktop switching to dark and back recolours the open menu at once.
TEST(MenuAppearance, followsTheDesktopsPreferenceWhileTheMenuIsOpen) {
    // The portal and the appearance reader both connect to this bus by its address, so the desktop
    // settings of the machine running the test play no part.
    quorvin::testing::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    quorvin::testing::FakeDesktopPortal portal(QString::fromStdString(bus.address()));
    // Stored before serve(), so that the first read finds it. The portal's colour scheme is an
    // unsigned number, hence 2u: the test expects 2 to show light, 1 dark and 0 light again.
    portal.store("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(2u));
    ASSERT_TRUE(portal.serve());
    // The reader is shared by the whole process, which is why the test resets it with set({}) in
    // its last line.
    auto& desktop = platform::DesktopAppearance::shared();
    desktop.follow(QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("menu-appearance")));

    QQmlEngine engine;
    prepareInterfaceEngine(engine);
    Models models{makeFake(engine, "FakeAudio.qml"), makeFake(engine, "FakeNarrative.qml"),
                  makeFake(engine, "FakeUpdater.qml")};
    ASSERT_TRUE(models.audio && models.narrative && models.updater);
    QQuickWindow window;
    MenuBarContentOptions options;
    options.menuHeightLimit = 620.0;
    QQuickItem* content =
        createMenuBarContent(engine, window, {models.audio.get(), models.narrative.get(), models.updater.get()}, options);
    ASSERT_TRUE(content);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* title = quorvin::testing::findItem(content, QStringLiteral("dailyMenu.experienceTitle"));
    ASSERT_TRUE(title);

    // The change travels over D-Bus, so the colours are polled for up to five seconds. The
    // window's background and a title inside the content must both match: a view that recoloured
    // only one of them fails. The expected colours come from viewColor, so the test is about the
    // switch and not about particular shades.
    const auto shows = [&](bool dark) {
        const platform::Appearance appearance{dark, false};
        return QTest::qWaitFor([&] {
            return window.color() == viewColor("background", appearance) &&
                   title->property("color").value<QColor>() == viewColor("primary", appearance);
        }, 5000);
    };
    // Light is confirmed first; otherwise a menu that was dark from the start would pass the next
    // check without having switched.
    EXPECT_TRUE(shows(false));
    portal.setColorScheme(1);
    EXPECT_TRUE(shows(true)) << "the open menu did not turn dark: desktop " << desktop.dark() << ", window "
                             << window.color().name().toStdString() << ", title "
                             << title->property("color").value<QColor>().name().toStdString();
    QDir().mkpath(kOutput);
    EXPECT_TRUE(window.grabWindow().save(kOutput + QStringLiteral("menu-switched-to-dark.png")));
    portal.setColorScheme(0);
    EXPECT_TRUE(shows(false)) << "no preference is light";
    delete content;
    desktop.set({});
}

// Increased contrast, as the desktop publishes it: the update button's capsule border is one point
// wide at full opacity, in the dark appearance's own accent.
TEST(MenuAppearance, increasedContrastDrawsTheUpdateButtonsBorderFullAndOnePointWide) {
    QDir().mkpath(kOutput);
    for (const bool contrast : {false, true}) {
        const platform::Appearance appearance{true, contrast};
        // Set directly on the shared reader, without a bus, and before the view is built; it is
        // reset after the loop.
        platform::DesktopAppearance::shared().set(appearance);
        QQmlEngine engine;
        prepareInterfaceEngine(engine);
        Models models{makeFake(engine, "FakeAudio.qml"), makeFake(engine, "FakeNarrative.qml"),
                      makeFake(engine, "FakeUpdater.qml")};
        ASSERT_TRUE(models.audio && models.narrative && models.updater);
        // Without an available version there would be no update button to find.
        models.updater->setProperty("availableVersion", "1.4.0");
        QQuickWindow window;
        const auto content = showMenu(engine, models, window);
        ASSERT_TRUE(content);
        auto* capsule = quorvin::testing::findItem(content.get(), QStringLiteral("dailyMenu.viewUpdate.capsule"));
        ASSERT_TRUE(capsule);
        // The border is a grouped property whose C++ type is private to Qt, so its parts are read
        // through QObject.
        auto* border = capsule->property("border").value<QObject*>();
        ASSERT_TRUE(border);
        EXPECT_DOUBLE_EQ(border->property("width").toDouble(), contrast ? 1.0 : 0.65);
        const QColor edge = border->property("color").value<QColor>();
        // rgb() leaves the opacity out, so this line compares the hue alone and the next one the
        // opacity. Alpha is stored rounded, so 0.55 need not come back exactly, hence the
        // tolerance of 0.01.
        EXPECT_EQ(edge.rgb(), viewColor("updateAccent", appearance).rgb());
        EXPECT_NEAR(edge.alphaF(), contrast ? 1.0 : 0.55, 0.01);
        QTest::qWait(50);   // the arrow's canvas paints
        EXPECT_TRUE(window.grabWindow().save(kOutput + (contrast ? QStringLiteral("menu-dark-increased-contrast.png")
                                                                 : QStringLiteral("menu-dark-standard-contrast.png"))));
    }
    platform::DesktopAppearance::shared().set({});
}

// The menu taller than its screen allows scrolls: the scroll bar's thumb, as the window shows it,
// stands out by at least 3:1 from the menu's background beside it in the bar, in every look.
TEST(MenuAppearance, scrollThumbStandsOutFromTheBackgroundInEveryLook) {
    QDir().mkpath(kOutput);
    for (const auto& look : focuswalk::kLooks) {
        // Made inside the loop, so each look ends before the next one begins.
        const focuswalk::LookOfTheDesktop desktop(look);
        QQmlEngine engine;
        prepareInterfaceEngine(engine);
        Models models{makeFake(engine, "FakeAudio.qml"), makeFake(engine, "FakeNarrative.qml"),
                      makeFake(engine, "FakeUpdater.qml")};
        ASSERT_TRUE(models.audio && models.narrative && models.updater);
        QQuickWindow window;
        const auto content = showMenu(engine, models, window, 300.0);
        ASSERT_TRUE(content);
        auto* bar = quorvin::testing::findItem(content.get(), QStringLiteral("dailyMenu.scrollBar"));
        ASSERT_TRUE(bar && bar->isVisible()) << look.name() << ": the menu does not scroll";
        // In a Qt Quick Controls scroll bar the content item is the thumb.
        auto* thumb = bar->property("contentItem").value<QQuickItem*>();
        ASSERT_TRUE(thumb);
        // The thumb fades in. The scroll thumb's colour test assumes that it is drawn at 0.75, so
        // anything above 0.7 counts as shown; pixels taken earlier would be too pale.
        ASSERT_TRUE(QTest::qWaitFor([&] { return thumb->opacity() > 0.7; }, 3000)) << look.name();
        QTest::qWait(50);
        EXPECT_TRUE(window.grabWindow().save(
            kOutput + QStringLiteral("menu-scroll-thumb-%1.png").arg(QString::fromStdString(look.name()))));

        // Reads the colours from the drawn window, so opacity and blending are included. The track
        // must equal the window's colour first, or the 3:1 ratio would be measured against
        // something other than the menu's background.
        const auto shown = screenshots::scrollThumbPixels(window, *bar);
        ASSERT_TRUE(shown.thumb.isValid()) << look.name() << ": the thumb fills the bar";
        EXPECT_EQ(shown.track.rgb(), window.color().rgb()) << look.name() << ": the bar does not lie on the background";
        EXPECT_GE(quorvin::testing::contrastRatio(shown.thumb, shown.track), 3.0)
            << look.name() << ": thumb " << shown.thumb.name().toStdString() << " on " << shown.track.name().toStdString();
    }
}

// Asks the provider for each known symbol in one colour and looks at the opaque pixels. ff8000 is
// 255, 128, 0, which is what the pixel check expects, and %23 is the "#" as it is written in an
// image URL.
TEST(SymbolImages, everySymbolDrawsInTheAskedColour) {
    SymbolImageProvider provider;
    for (const auto symbol : knownSymbols()) {
        QSize size;
        const QImage image = provider.requestImage(QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())) +
                                                       QStringLiteral("?color=%23ff8000"),
                                                   &size, QSize(32, 32));
        int inked = 0;
        bool onlyOrange = true;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Translucent edge pixels are left out, since their colour may be rounded; only
                // nearly opaque ones have to match exactly.
                if (pixel.alpha() < 200) continue;
                ++inked;
                onlyOrange = onlyOrange && pixel.red() == 255 && pixel.green() == 128 && pixel.blue() == 0;
            }
        // The count is needed because onlyOrange stays true for a blank image. More than 10 of the
        // 32 × 32 pixels must be inked.
        EXPECT_GT(inked, 10) << symbol << " draws nothing: is its file valid SVG?";
        EXPECT_TRUE(onlyOrange) << symbol;
    }
}

// Checks the machine, not the program: without such a font the Chinese renderings could not show
// their text properly.
TEST(MenuFonts, aFontWithChineseGlyphsIsInstalled) {
    const auto families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    EXPECT_FALSE(families.isEmpty()) << "install fonts-noto-cjk";
}

}  // namespace
}  // namespace quorvin::interface
