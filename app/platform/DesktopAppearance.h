#pragma once
// The desktop's appearance as the views follow it: its colour scheme (dark or light), whether it
// asks for increased contrast and whether it asks for reduced motion. Read from the desktop
// portal's settings (org.freedesktop.appearance "color-scheme" and "contrast", GNOME's
// org.gnome.desktop.a11y.interface "high-contrast" and org.gnome.desktop.interface
// "enable-animations") and followed through the portal's SettingChanged. Without a portal, or
// until it answers: light, no increased contrast, motion.
#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

namespace quorvin::platform {

struct Appearance {
    bool dark = false;
    bool increasedContrast = false;
    bool reduceMotion = false;
    friend bool operator==(const Appearance&, const Appearance&) = default;
};

// The portal settings that make up the appearance, each absent until the desktop published it.
struct AppearanceReadings {
    std::optional<bool> darkScheme;          // color-scheme: 1 dark; 2 light and 0 (no preference) light
    std::optional<bool> higherContrast;      // org.freedesktop.appearance contrast: 1 higher
    std::optional<bool> gnomeHighContrast;   // org.gnome.desktop.a11y.interface high-contrast
    std::optional<bool> animationsEnabled;   // org.gnome.desktop.interface enable-animations

    // Takes one setting; false (nothing changed) for a setting that does not concern the
    // appearance or a value of the wrong type.
    bool apply(const QString& settingsNamespace, const QString& key, const QVariant& value);
    Appearance appearance() const;
};

class DesktopAppearance : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(bool increasedContrast READ increasedContrast NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY changed)
public:
    static constexpr int kCallTimeoutMilliseconds = 2000;

    explicit DesktopAppearance(QObject* parent = nullptr);

    // The one every view of the program reads (menu, settings, guide, banner, tray hint); light and
    // off until the program asks it to follow the session bus.
    static DesktopAppearance& shared();

    // Reads the portal's settings on `bus` and follows their changes from then on.
    void follow(QDBusConnection bus);
    // Publishes an appearance directly (a view rendered for a given appearance).
    void set(Appearance appearance);

    Appearance appearance() const { return m_appearance; }
    bool dark() const { return m_appearance.dark; }
    bool increasedContrast() const { return m_appearance.increasedContrast; }
    bool reduceMotion() const { return m_appearance.reduceMotion; }

signals:
    void changed();

private slots:
    void onSettingChanged(const QString& settingsNamespace, const QString& key, const QDBusVariant& value);

private:
    void publish();

    AppearanceReadings m_readings;
    // A change signal came before the answer to the first read, which is then the older news:
    // it fills only the readings no signal delivered.
    AppearanceReadings m_signalled;
    Appearance m_appearance;
};

}  // namespace quorvin::platform
