#pragma once
// The tray icon as the panels of most Linux desktops show it (KDE Plasma, GNOME's AppIndicator
// extension, Xfce, Cinnamon, Waybar): an org.kde.StatusNotifierItem object on the session bus,
// registered with the panel's org.kde.StatusNotifierWatcher whenever one is there: at start, when
// a panel starts later, and again after it restarts. The panel asks for the icon by name (with the
// theme folder it lives in) or as pixmaps, and reports clicks with the point on the screen.
//
// Our own rather than Qt's: Qt decides once per process whether such a panel exists, so a panel
// that starts after the program never gets an icon from it, and it passes neither the click's
// point nor a menu request on.
#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

#include <optional>

class QDBusServiceWatcher;

namespace quorvin::shell {

class StatusNotifierItemAdaptor;

class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    static constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
    static constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
    static constexpr char kItemPath[] = "/StatusNotifierItem";

    struct Icon {
        QString name;        // a name in the icon theme, recoloured by panels that can
        QString themePath;   // the theme folder the name is found in
        QList<QImage> pixmaps;
    };

    // Publishes the item on `bus` under a name of its own and follows the watcher there.
    StatusNotifierItem(QDBusConnection bus, const QString& title, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // The bus name the item is published under ("org.kde.StatusNotifierItem-<pid>-quorvin").
    const QString& serviceName() const { return m_serviceName; }
    // The watcher has accepted the item: a panel shows it.
    bool registered() const { return m_registered; }
    // A watcher is on the bus, or whether one is is not known yet (the first answer is awaited):
    // either way another tray should not show the icon too.
    bool watcherMayBeThere() const { return m_watcher != WatcherState::absent; }

    void setIcon(Icon icon);
    const Icon& icon() const { return m_icon; }
    const QString& title() const { return m_title; }

signals:
    void registeredChanged(bool registered);
    void watcherChanged();
    // The panel's host reports a click on the icon (primary) or asks for its menu (usually the
    // right button), with the point it gives in the program's logical coordinates; none when it
    // gives 0, 0 (it does not know the point) or a point on no screen.
    void activated(std::optional<QPoint> at);
    void contextMenuRequested(std::optional<QPoint> at);
    // Signals of the protocol, relayed by the adaptor.
    void newIcon();

private:
    enum class WatcherState { unknown, absent, present };

    void registerWithWatcher();
    void setRegistered(bool registered);
    void setWatcher(WatcherState state);

    QDBusConnection m_bus;
    QString m_title;
    QString m_serviceName;
    Icon m_icon;
    bool m_registered = false;
    quint64 m_generation = 0;  // a reply to an older registration is dropped
    WatcherState m_watcher = WatcherState::unknown;
    QDBusServiceWatcher* m_serviceWatcher = nullptr;

    friend class StatusNotifierItemAdaptor;
};

}  // namespace quorvin::shell
