/*
 * Keeps the desktop's dark scheme, contrast and animation settings up to date from the settings
 * portal. follow() subscribes to changes and then asks for all current values; both the reply and
 * later signals pass through AppearanceReadings::apply(), which turns raw values into optional
 * readings. m_readings holds the merged state, while m_signalled holds what came by signal, so
 * that a late reply cannot undo a newer change. publish() condenses the readings into one
 * Appearance, and set() announces it only if it differs.
 */
#include "app/platform/DesktopAppearance.h"

#include "app/platform/DBusSignature.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>

namespace quorvin::platform {
namespace {

constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr auto kAppearanceNamespace = "org.freedesktop.appearance";
constexpr auto kGnomeAccessibilityNamespace = "org.gnome.desktop.a11y.interface";
constexpr auto kGnomeInterfaceNamespace = "org.gnome.desktop.interface";
constexpr auto kPeer = "the settings portal";

// Values arrive as variants that may themselves hold a variant.
QVariant unwrap(QVariant value) {
    while (value.userType() == qMetaTypeId<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    // The loop above ends at the first value that is not a variant, so any depth of wrapping is
    // removed.
    return value;
}

// The portal's enumerations are unsigned 32-bit; any integer type is taken.
std::optional<qlonglong> integer(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

}  // namespace

// Returns true only when a stored reading changed. An unknown key is passed over silently; a known
// key with an unusable value is reported and leaves the earlier reading in place.
bool AppearanceReadings::apply(const QString& settingsNamespace, const QString& key, const QVariant& raw) {
    const QVariant value = unwrap(raw);
    std::optional<bool>* reading = nullptr;
    std::optional<bool> meaning;
    const char* expected = "u";
    if (settingsNamespace == QLatin1String(kAppearanceNamespace) && key == QLatin1String("color-scheme")) {
        reading = &darkScheme;
        // Only 1 means dark: 0 and 2 both give false, which still counts as a reading, unlike a
        // value that is no integer.
        if (const auto number = integer(value)) meaning = *number == 1;
    } else if (settingsNamespace == QLatin1String(kAppearanceNamespace) && key == QLatin1String("contrast")) {
        reading = &higherContrast;
        if (const auto number = integer(value)) meaning = *number == 1;
    } else if (settingsNamespace == QLatin1String(kGnomeAccessibilityNamespace) && key == QLatin1String("high-contrast")) {
        reading = &gnomeHighContrast;
        expected = "b";
        if (value.typeId() == QMetaType::Bool) meaning = value.toBool();
    } else if (settingsNamespace == QLatin1String(kGnomeInterfaceNamespace) && key == QLatin1String("enable-animations")) {
        reading = &animationsEnabled;
        expected = "b";
        if (value.typeId() == QMetaType::Bool) meaning = value.toBool();
    }
    if (reading && !meaning) reportWrongSignature(kPeer, key.toUtf8().constData(), signatureOf(value), expected);
    // Optionals are compared here, so a first "false" differs from an empty reading and is stored
    // as a change.
    if (!reading || !meaning || *reading == meaning) return false;
    *reading = meaning;
    return true;
}

Appearance AppearanceReadings::appearance() const {
    // Settings never received fall back to a light scheme, normal contrast and animations on.
    // Either contrast source is enough: an unset portal value with a GNOME value of true gives
    // true. The last member is the opposite of its reading, so animations enabled gives false.
    return {darkScheme.value_or(false), higherContrast.value_or(false) || gnomeHighContrast.value_or(false),
            !animationsEnabled.value_or(true)};
}

DesktopAppearance::DesktopAppearance(QObject* parent) : QObject(parent) {}

DesktopAppearance& DesktopAppearance::shared() {
    // Lives as long as the process: views of every window read it until the very end.
    static auto* const instance = new DesktopAppearance;
    return *instance;
}

void DesktopAppearance::follow(QDBusConnection bus) {
    // Without a connection nothing is subscribed or asked, and the current appearance stays.
    if (!bus.isConnected()) return;
    // The slot is found by its parameter types' names: QDBusVariant's must be known by then.
    qRegisterMetaType<QDBusVariant>();
    // Subscribing comes before the ReadAll call, so a change made while the reply is under way is
    // not missed.
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    auto read = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("ReadAll"));
    read << QStringList{kAppearanceNamespace, kGnomeAccessibilityNamespace, kGnomeInterfaceNamespace};
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, kCallTimeoutMilliseconds), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        // The watcher is still emitting its signal here, so its deletion has to wait for the event
        // loop.
        finished->deleteLater();
        // An error reply, such as a timeout, stops at the check below and leaves the readings as
        // they were.
        const QDBusMessage reply = finished->reply();
        // namespace → key → value.
        if (!carriesSignature(reply, "a{sa{sv}}", kPeer, "ReadAll")) return;
        // The matching signature proves there is exactly one argument, a map of maps, which
        // constFirst() and the reads below rely on.
        const auto all = reply.arguments().constFirst().value<QDBusArgument>();
        all.beginMap();
        while (!all.atEnd()) {
            QString settingsNamespace;
            QVariantMap values;
            all.beginMapEntry();
            all >> settingsNamespace >> values;
            all.endMapEntry();
            for (auto entry = values.cbegin(); entry != values.cend(); ++entry) {
                // An empty probe accepts every known, readable entry, and the one field it then
                // has set shows which reading the entry belongs to.
                AppearanceReadings probe;
                if (!probe.apply(settingsNamespace, entry.key(), entry.value())) continue;
                // A change signal already brought a newer value of this reading.
                if ((probe.darkScheme && m_signalled.darkScheme) || (probe.higherContrast && m_signalled.higherContrast) ||
                    (probe.gnomeHighContrast && m_signalled.gnomeHighContrast) ||
                    (probe.animationsEnabled && m_signalled.animationsEnabled))
                    continue;
                m_readings.apply(settingsNamespace, entry.key(), entry.value());
            }
        }
        all.endMap();
        // Published once after the whole map, so the first read causes at most one changed()
        // however many settings it brings.
        publish();
    });
}

void DesktopAppearance::onSettingChanged(const QString& settingsNamespace, const QString& key, const QDBusVariant& value) {
    // Recorded even when m_readings stays the same: if a signal says color-scheme 1 and the reply
    // then arrives with an older 0, the scheme stays dark.
    m_signalled.apply(settingsNamespace, key, value.variant());
    if (m_readings.apply(settingsNamespace, key, value.variant())) publish();
}

void DesktopAppearance::set(Appearance appearance) {
    if (appearance == m_appearance) return;
    // Stored before the signal goes out, so a slot that reads the appearance back gets the new
    // one.
    m_appearance = appearance;
    emit changed();
}

void DesktopAppearance::publish() {
    set(m_readings.appearance());
}

}  // namespace quorvin::platform
