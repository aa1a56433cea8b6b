// The desktop's appearance: what each portal setting means, and the reader following a stand-in
// portal on a private bus, switched while it runs.
#include "app/platform/DesktopAppearance.h"
#include "tests/common/FakeDesktopPortal.h"
#include "tests/common/PrivateSessionBus.h"
#include "tests/common/QtTestSupport.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

namespace quorvin::platform {
namespace {

const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kGnome = QStringLiteral("org.gnome.desktop.a11y.interface");
const QString kGnomeInterface = QStringLiteral("org.gnome.desktop.interface");

// One setting applied to fresh readings. The expected values stand in the order dark, increased
// contrast, reduced motion; rows that leave out the third expect it to be false.
struct SettingCase {
    const char* name;
    QString settingsNamespace;
    QString key;
    QVariant value;
    // Whether apply() takes the setting, not whether anything changes: color-scheme 2 is taken
    // although the appearance stays light as it began, while the text "1" is turned down.
    bool concerns;
    Appearance expected;
};

class PortalSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(PortalSetting, meansWhatTheDesktopAsks) {
    const auto& c = GetParam();
    AppearanceReadings readings;
    EXPECT_EQ(readings.apply(c.settingsNamespace, c.key, c.value), c.concerns);
    EXPECT_EQ(readings.appearance(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortalSetting,
    ::testing::Values(
        SettingCase{"darkScheme", kAppearance, "color-scheme", QVariant::fromValue(1u), true, {true, false}},
        SettingCase{"lightScheme", kAppearance, "color-scheme", QVariant::fromValue(2u), true, {false, false}},
        SettingCase{"noPreferenceIsLight", kAppearance, "color-scheme", QVariant::fromValue(0u), true, {false, false}},
        // An older portal answered Read with a variant inside a variant.
        SettingCase{"nestedVariant", kAppearance, "color-scheme",
                    QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u))), true, {true, false}},
        SettingCase{"textIsNotAScheme", kAppearance, "color-scheme", QVariant(QStringLiteral("1")), false, {false, false}},
        SettingCase{"higherContrast", kAppearance, "contrast", QVariant::fromValue(1u), true, {false, true}},
        SettingCase{"gnomeHighContrast", kGnome, "high-contrast", QVariant(true), true, {false, true}},
        SettingCase{"gnomeHighContrastAsNumber", kGnome, "high-contrast", QVariant::fromValue(1u), false, {false, false}},
        SettingCase{"otherKey", kAppearance, "accent-color", QVariant::fromValue(1u), false, {false, false}},
        SettingCase{"animationsOffReduceMotion", kGnomeInterface, "enable-animations", QVariant(false), true,
                    {false, false, true}},
        SettingCase{"animationsOn", kGnomeInterface, "enable-animations", QVariant(true), true, {false, false, false}},
        SettingCase{"animationsAsNumber", kGnomeInterface, "enable-animations", QVariant::fromValue(0u), false,
                    {false, false, false}},
        SettingCase{"otherNamespace", QStringLiteral("org.gnome.desktop.interface"), "color-scheme",
                    QVariant::fromValue(1u), false, {false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// The two contrast settings are remembered apart and either is enough. After 1 and true, setting
// the first to 0 leaves the second true, so contrast stays on; only 0 and false turn it off. A
// single shared flag would already go off at the third call.
TEST(PortalSettings, eitherContrastSettingTurnsItOnAndBothMustEndForItToGoOff) {
    AppearanceReadings readings;
    readings.apply(kAppearance, "contrast", QVariant::fromValue(1u));
    readings.apply(kGnome, "high-contrast", QVariant(true));
    readings.apply(kAppearance, "contrast", QVariant::fromValue(0u));
    EXPECT_TRUE(readings.appearance().increasedContrast);
    readings.apply(kGnome, "high-contrast", QVariant(false));
    EXPECT_FALSE(readings.appearance().increasedContrast);
}

// Gives each test its own bus and a portal that is created but not yet served. The test decides
// when serve() happens, so it can store settings first, start following first, or have no portal
// at all.
class DesktopPortal : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureApplication();
        ASSERT_FALSE(m_bus.address().empty()) << "dbus-daemon did not start";
        m_portal = std::make_unique<testing::FakeDesktopPortal>(QString::fromStdString(m_bus.address()));
    }
    void TearDown() override {
        // The portal goes while its daemon still runs; m_bus is destroyed only after TearDown.
        m_portal.reset();
        // The name is known to the whole process, so a connection left open would be handed to the
        // next test, which has another daemon.
        QDBusConnection::disconnectFromBus(QStringLiteral("appearance-client"));
    }
    QDBusConnection client() {
        return QDBusConnection::connectToBus(QString::fromStdString(m_bus.address()), QStringLiteral("appearance-client"));
    }

    testing::PrivateSessionBus m_bus;
    std::unique_ptr<testing::FakeDesktopPortal> m_portal;
};

TEST_F(DesktopPortal, readsThePublishedPreferenceAndFollowsItsChanges) {
    // Stored before serve(), so both values are there for the reader's first read.
    m_portal->store(kAppearance, "color-scheme", QVariant::fromValue(1u));
    m_portal->store(kGnome, "high-contrast", QVariant(true));
    ASSERT_TRUE(m_portal->serve());
    DesktopAppearance appearance;
    // Set up before follow(), so the change from the first read is counted too.
    QSignalSpy changes(&appearance, &DesktopAppearance::changed);
    appearance.follow(client());
    ASSERT_TRUE(testing::waitUntil([&] { return appearance.dark() && appearance.increasedContrast(); }));
    // Dark and contrast both turned on, but they came with one read and are announced as one
    // change.
    EXPECT_EQ(changes.size(), 1);

    m_portal->setColorScheme(2);
    ASSERT_TRUE(testing::waitUntil([&] { return !appearance.dark(); }));
    EXPECT_TRUE(appearance.increasedContrast());
    EXPECT_EQ(changes.size(), 2);

    // Settings that do not concern the appearance, and a repeat of the current one, are no change.
    m_portal->change(kAppearance, "accent-color", QVariant::fromValue(3u));
    // From 2 to 0 the number differs but both mean light, so nothing is announced.
    m_portal->setColorScheme(0);
    // The change that does count is sent last. Signals from one sender arrive in order, so once
    // contrast is off the two before it have been dealt with, and a count of 3 shows that they
    // added nothing.
    m_portal->change(kGnome, "high-contrast", QVariant(false));
    ASSERT_TRUE(testing::waitUntil([&] { return !appearance.increasedContrast(); }));
    EXPECT_FALSE(appearance.dark());
    EXPECT_EQ(changes.size(), 3);
}

// Reduced motion is read with the colour scheme at start and followed the same way: a user who
// switches animations off while the program runs is obeyed without a restart.
TEST_F(DesktopPortal, followsTheDesktopsAnimationsSwitchWhileItRuns) {
    // False means animations are off, so reduced motion is the opposite of the stored value.
    m_portal->store(kGnomeInterface, "enable-animations", QVariant(false));
    ASSERT_TRUE(m_portal->serve());
    DesktopAppearance appearance;
    appearance.follow(client());
    ASSERT_TRUE(testing::waitUntil([&] { return appearance.reduceMotion(); }));
    m_portal->change(kGnomeInterface, "enable-animations", QVariant(true));
    ASSERT_TRUE(testing::waitUntil([&] { return !appearance.reduceMotion(); }));
    m_portal->change(kGnomeInterface, "enable-animations", QVariant(false));
    EXPECT_TRUE(testing::waitUntil([&] { return appearance.reduceMotion(); }));
    // No colour scheme was published, and switching animations must not touch it.
    EXPECT_FALSE(appearance.dark());
}

TEST_F(DesktopPortal, withoutAPortalTheViewsStayLightWithoutIncreasedContrast) {
    DesktopAppearance appearance;
    QSignalSpy changes(&appearance, &DesktopAppearance::changed);
    appearance.follow(client());
    // There is no event to wait for when nothing should happen, so a fixed time is allowed for the
    // unanswered request to end before silence is checked.
    testing::settle(300);
    EXPECT_EQ(appearance.appearance(), Appearance{});
    EXPECT_EQ(changes.size(), 0);
}

// The first read finds nobody to ask. That failure must not end the following: the change signal
// sent once the portal is up has to be enough to turn the views dark.
TEST_F(DesktopPortal, aPortalThatStartsLaterIsFollowedFromItsFirstChange) {
    DesktopAppearance appearance;
    appearance.follow(client());
    // Lets the failed first read finish before the portal appears, so that dark can only come from
    // the later change.
    testing::settle(100);
    ASSERT_TRUE(m_portal->serve());
    m_portal->setColorScheme(1);
    EXPECT_TRUE(testing::waitUntil([&] { return appearance.dark(); }));
}

}  // namespace
}  // namespace quorvin::platform
