/*
 * Publishes one tray item on a D-Bus connection and keeps it registered with whichever watcher
 * owns the well-known name. The adaptor answers property reads from the item's current state and
 * turns a host's method calls into the item's signals, while setIcon travels the other way and
 * goes out as NewIcon. Registration is asynchronous: the constructor and each new watcher owner
 * start a call, and its reply settles two separate facts, whether a watcher exists and whether it
 * accepted the item. A generation counter shared by these paths decides which reply still counts.
 */
#include "app/shell/StatusNotifierItem.h"

#include "app/platform/DBusSignature.h"
#include "app/platform/Logging.h"
#include "app/shell/DevicePixels.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QtEndian>

namespace quorvin::shell {

// One pixmap of the protocol: width, height and ARGB32 pixels in network byte order.
struct StatusNotifierPixmap {
    int width = 0;
    int height = 0;
    // Holds width * height * 4 bytes, rows following each other without padding.
    QByteArray pixels;
};
using StatusNotifierPixmaps = QList<StatusNotifierPixmap>;

// The tooltip of the protocol: icon name, icon pixmaps, title, text.
struct StatusNotifierToolTip {
    QString iconName;
    StatusNotifierPixmaps pixmaps;
    QString title;
    QString text;
};

}  // namespace quorvin::shell

Q_DECLARE_METATYPE(quorvin::shell::StatusNotifierPixmap)
Q_DECLARE_METATYPE(quorvin::shell::StatusNotifierPixmaps)
Q_DECLARE_METATYPE(quorvin::shell::StatusNotifierToolTip)

namespace quorvin::shell {

// The order of these writes fixes the D-Bus signature, (iiay): two ints and a byte array in one
// structure. Hosts expect exactly this layout, so the fields cannot be reordered.
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.pixels;
    argument.endStructure();
    return argument;
}

// Registering the type with Qt D-Bus needs both directions, and reads must follow the order of the
// writes.
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.pixels;
    argument.endStructure();
    return argument;
}

// Goes out as (sa(iiay)ss); the nested pixmap list uses the pixmap operator above, so a change
// there changes this signature too.
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& tip) {
    argument.beginStructure();
    argument << tip.iconName << tip.pixmaps << tip.title << tip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& tip) {
    argument.beginStructure();
    argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

namespace {

// The point a host reports: in the X server's device pixels, which differ from the program's
// own on a screen with a device pixel ratio other than 1. Hosts that do not know it send 0, 0.
std::optional<QPoint> reportedPoint(int x, int y) {
    // A real click on the very first pixel counts as unknown as well, since the protocol value is
    // the same.
    if (x == 0 && y == 0) return std::nullopt;
    return logicalPoint(QPoint(x, y), desktopScreens());
}

StatusNotifierPixmaps protocolPixmaps(const QList<QImage>& images) {
    StatusNotifierPixmaps pixmaps;
    for (const auto& image : images) {
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        StatusNotifierPixmap pixmap{argb.width(), argb.height(), {}};
        // Widening the first factor makes the whole product qsizetype arithmetic. A 16 × 16 image
        // gives 1024 bytes.
        pixmap.pixels.resize(qsizetype(argb.width()) * argb.height() * 4);
        auto* out = reinterpret_cast<quint32*>(pixmap.pixels.data());
        for (int y = 0; y < argb.height(); ++y) {
            // Each row is fetched by its own scan line, so any padding at the end of an image row
            // stays out of the packed output.
            const auto* row = reinterpret_cast<const quint32*>(argb.constScanLine(y));
            // Pixel 0x80FF0000 lies in memory as 00 00 FF 80 on a little-endian machine; the swap
            // makes it 80 FF 00 00, alpha first. On a big-endian machine the value is already
            // right and stays unchanged.
            for (int x = 0; x < argb.width(); ++x) *out++ = qToBigEndian(row[x]);
        }
        pixmaps.append(pixmap);
    }
    return pixmaps;
}

}  // namespace

// The org.kde.StatusNotifierItem interface of the item; its introspection data is made from these
// properties, methods and signals.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(quorvin::shell::StatusNotifierPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyName)
    Q_PROPERTY(quorvin::shell::StatusNotifierPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyName)
    Q_PROPERTY(quorvin::shell::StatusNotifierPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyName)
    Q_PROPERTY(quorvin::shell::StatusNotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
public:
    // The item is the adaptor's QObject parent, which both ties their lifetimes and lets the bus
    // find the adaptor when the item is exported.
    explicit StatusNotifierItemAdaptor(StatusNotifierItem& item) : QDBusAbstractAdaptor(&item), m_item(item) {
        connect(&item, &StatusNotifierItem::newIcon, this, &StatusNotifierItemAdaptor::NewIcon);
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("quorvin"); }
    QString title() const { return m_item.title(); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconThemePath() const { return m_item.icon().themePath; }
    QString iconName() const { return m_item.icon().name; }
    // Converted afresh at each read, so a host that asks after NewIcon gets the pixmaps last given
    // to setIcon.
    StatusNotifierPixmaps iconPixmap() const { return protocolPixmaps(m_item.icon().pixmaps); }
    QString emptyName() const { return {}; }
    StatusNotifierPixmaps noPixmaps() const { return {}; }
    StatusNotifierToolTip toolTip() const { return {{}, {}, m_item.title(), {}}; }
    // The icon opens the daily menu; the quit menu comes through ContextMenu, not a D-Bus menu.
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/NO_DBUSMENU")); }

public slots:
    void Activate(int x, int y) { emit m_item.activated(reportedPoint(x, y)); }
    // Does nothing, but stays a slot so that a host calling it gets a normal reply instead of an
    // unknown-method error.
    void SecondaryActivate(int, int) {}
    void ContextMenu(int x, int y) { emit m_item.contextMenuRequested(reportedPoint(x, y)); }
    void Scroll(int, const QString&) {}

signals:
    // Title, status, tooltip and the overlay and attention icons keep their values for the item's
    // life, which leaves NewIcon as the one signal with a change to announce.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierItem& m_item;
};

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, const QString& title, QObject* parent)
    : QObject(parent),
      m_bus(std::move(bus)),
      m_title(title),
      m_serviceName(QStringLiteral("org.kde.StatusNotifierItem-%1-quorvin").arg(QCoreApplication::applicationPid())) {
    // Qt D-Bus can marshal the adaptor's properties of these types only once they are registered,
    // so this precedes the export.
    qDBusRegisterMetaType<StatusNotifierPixmap>();
    qDBusRegisterMetaType<StatusNotifierPixmaps>();
    qDBusRegisterMetaType<StatusNotifierToolTip>();
    new StatusNotifierItemAdaptor(*this);
    if (!m_bus.isConnected()) {
        // Set directly, without watcherChanged: nobody can be connected during construction.
        // Absent rather than unknown lets the caller use another tray at once.
        m_watcher = WatcherState::absent;
        return;
    }
    // The object is exported before the name is requested, and both come before registration,
    // because the watcher is handed that name and hosts then look for the object under it.
    m_bus.registerObject(QString::fromLatin1(kItemPath), this, QDBusConnection::ExportAdaptors);
    m_bus.registerService(m_serviceName);

    // A watcher that appears, or is replaced by a restarted panel, gets the item again.
    m_serviceWatcher = new QDBusServiceWatcher(QString::fromLatin1(kWatcherService), m_bus,
                                               QDBusServiceWatcher::WatchForOwnerChange, this);
    // Connected before the first registration, so an owner change during that call is noticed.
    connect(m_serviceWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                if (owner.isEmpty()) {
                    // Makes a reply still under way from the departed watcher stale, so it cannot
                    // mark the item registered again.
                    ++m_generation;
                    setRegistered(false);
                    setWatcher(WatcherState::absent);
                } else {
                    // Reported before the new call is answered, so a fallback tray gives way while
                    // the panel is being asked.
                    setWatcher(WatcherState::present);
                    registerWithWatcher();
                }
            });
    registerWithWatcher();
}

StatusNotifierItem::~StatusNotifierItem() {
    if (!m_bus.isConnected()) return;
    m_bus.unregisterObject(QString::fromLatin1(kItemPath));
    m_bus.unregisterService(m_serviceName);
}

void StatusNotifierItem::registerWithWatcher() {
    // If call 1 is pending when a new owner triggers call 2, the counter is 2 and the reply to
    // call 1 is dropped, whichever arrives first.
    const auto generation = ++m_generation;
    auto call = QDBusMessage::createMethodCall(QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
                                               QString::fromLatin1(kWatcherService),
                                               QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    // A watcher that does not answer must not hold the icon back for D-Bus's default 25 seconds.
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* reply) {
        // Comes before the generation check so that stale replies are freed too; deferred because
        // the object is still emitting its signal.
        reply->deleteLater();
        if (generation != m_generation) return;
        if (reply->isError()) {
            // No watcher (none yet, or it went away): the service watcher reports the next one.
            const bool absent = reply->error().type() == QDBusError::ServiceUnknown;
            if (!absent)
                qCWarning(platform::logCategory("Lifecycle")).noquote()
                    << "the panel refused the tray icon:" << reply->error().message();
            setRegistered(false);
            // A timeout or a refusal still counts as present: something owns the name, so only
            // ServiceUnknown opens the way for another tray.
            setWatcher(absent ? WatcherState::absent : WatcherState::present);
            return;
        }
        // A watcher that answers with anything but the empty reply does not speak the interface:
        // it cannot be taken to show the icon.
        setRegistered(platform::carriesSignature(reply->reply(), "", "the tray's watcher", "RegisterStatusNotifierItem"));
        setWatcher(WatcherState::present);
    });
}

void StatusNotifierItem::setRegistered(bool registered) {
    // Listeners hear only real changes; repeated registrations with the same outcome stay silent.
    if (m_registered == registered) return;
    m_registered = registered;
    qCInfo(platform::logCategory("Lifecycle")) << (registered ? "tray icon registered with the panel's watcher"
                                                              : "tray icon no longer registered with a panel");
    emit registeredChanged(registered);
}

void StatusNotifierItem::setWatcher(WatcherState state) {
    if (m_watcher == state) return;
    m_watcher = state;
    emit watcherChanged();
}

void StatusNotifierItem::setIcon(Icon icon) {
    m_icon = std::move(icon);
    // Emitted even when the new icon equals the old one.
    emit newIcon();
}

}  // namespace quorvin::shell

#include "StatusNotifierItem.moc"
