#pragma once
// An X server of the test's own (Xvfb, 1280 × 800, or larger for a high-density screen) with, when
// asked, an XEmbed system tray (trayer) at the top right of its screen; real pointer clicks
// (xdotool), the windows it shows, the work area a panel reserves, and screenshots. Everything here
// is in the X server's device pixels.
#include <QColor>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Xlib comes after Qt's headers, and its macros that clash with names of Qt's (None, Bool, Status,
// …) are undone at the end of this header.
#include "tests/app/shell/PrivateXServer.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace quorvin::testing {

// A desktop the program sees at a device pixel ratio: its screen and its tray's panel are that
// much larger in device pixels than at 1, so the program lays out the same logical desktop.
struct DesktopScale {
    double ratio;
    QSize screen;
    int trayHeight;
    const char* name;
};
inline const DesktopScale kScaleOne{1, QSize(1280, 800), 28, "scale1"};
inline const DesktopScale kScaleTwo{2, QSize(3200, 2000), 56, "scale2"};
inline void PrintTo(const DesktopScale& scale, std::ostream* out) { *out << scale.name; }

class VirtualDesktop {
public:
    static inline const QColor kLightPanel{0xf2, 0xf2, 0xf2};
    static inline const QColor kDarkPanel{0x24, 0x24, 0x24};

    // A window manager (openbox) manages the windows when one is named.
    explicit VirtualDesktop(const DesktopScale& scale = kScaleOne, const QString& windowManager = {})
        : m_scale(scale), m_x(scale.screen.width(), scale.screen.height(), windowManager, {}),
          m_display(m_x.display()) {}
    ~VirtualDesktop() { stopTray(); }
    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;

    bool running() const { return m_x.running(); }
    const QString& name() const { return m_x.name(); }
    const DesktopScale& scale() const { return m_scale; }
    QRect screen() const { return QRect(QPoint(0, 0), m_scale.screen); }
    // A length of the program's logical pixels in device pixels here.
    int device(double logical) const { return qRound(logical * m_scale.ratio); }

    // The environment of a program in a session on this desktop: the given home (the XDG folders
    // below it) and bus (for the session and the system bus alike), this display, and nothing of
    // the test's own session (no Wayland, no platform chosen).
    QProcessEnvironment sessionEnvironment(const std::string& home, const QString& bus) const {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", QString::fromStdString(home));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                                 "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_QUICK_BACKEND"})
            environment.remove(name);
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus);
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", bus);
        environment.insert("DISPLAY", m_x.name());
        // The ratio a high-density desktop gives its Qt programs.
        environment.insert("QT_SCALE_FACTOR", QString::number(m_scale.ratio));
        for (const char* name : {"QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING"})
            environment.remove(name);
        return environment;
    }

    // trayer's XEmbed tray, as high as the scale's (28 at 1) at the top right, in one plain colour.
    void startTray(const QColor& colour) {
        stopTray();
        m_tray.setProcessEnvironment(m_x.environment());
        m_tray.setProgram(QStringLiteral("trayer"));
        m_tray.setArguments({"--edge", "top", "--align", "right", "--widthtype", "request", "--heighttype", "pixel",
                             "--height", QString::number(m_scale.trayHeight), "--SetDockType", "true", "--SetPartialStrut",
                             "false", "--transparent", "true", "--alpha", "0", "--tint",
                             QStringLiteral("0x%1").arg(colour.rgb() & 0xffffff, 6, 16, QLatin1Char('0'))});
        m_tray.start();
        m_tray.waitForStarted(5000);
    }
    void stopTray() {
        if (m_tray.state() == QProcess::NotRunning) return;
        m_tray.terminate();
        if (!m_tray.waitForFinished(3000)) m_tray.kill();
        m_tray.waitForFinished(3000);
    }

    // The tray is there once it owns the XEmbed tray selection of the screen.
    bool trayReady() const {
        const Atom selection = XInternAtom(m_display, "_NET_SYSTEM_TRAY_S0", False);
        return XGetSelectionOwner(m_display, selection) != 0;
    }

    // The area a panel leaves to windows, as a window manager publishes it (_NET_WORKAREA).
    void setWorkArea(const QRect& area) const {
        const long values[] = {area.x(), area.y(), area.width(), area.height()};
        XChangeProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_WORKAREA", False),
                        XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(values), 4);
        XSync(m_display, False);
    }

    // xdotool on this display; its standard output, trimmed.
    QString xdotool(const QStringList& arguments) const { return m_x.xdotool(arguments); }

    // The window manager has taken the screen once it names itself on the root window.
    bool managed() const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found =
            XGetWindowProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", False),
                               0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
            count == 1;
        if (data != nullptr) XFree(data);
        return found;
    }

    // Asks the window manager to maximise a window, as its title bar's button or a key would
    // (_NET_WM_STATE, both directions).
    void askToMaximise(const QString& id) const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id.toULong();
        event.xclient.message_type = XInternAtom(m_display, "_NET_WM_STATE", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1;  // add
        event.xclient.data.l[1] = long(XInternAtom(m_display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
        event.xclient.data.l[2] = long(XInternAtom(m_display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
        event.xclient.data.l[3] = 1;  // from an application
        XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(m_display, False);
    }

    // A window's size as the X server has it now: read fast enough to see a resize's steps.
    QSize sizeOf(const QString& id) const {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(m_display, id.toULong(), &attributes) == 0) return {};
        return QSize(attributes.width, attributes.height);
    }

    // The visible windows whose name matches the pattern (or of a process), with their frames on
    // the screen; windows smaller than the minimum (the program's small helper windows) do not count.
    struct ShownWindow {
        QString id;
        QString name;
        QRect frame;
    };
    std::vector<ShownWindow> windows(const QString& pattern, int minimumSide = 100) const {
        return shown({"search", "--onlyvisible", "--name", pattern}, minimumSide);
    }
    std::vector<ShownWindow> windowsOf(qint64 pid, int minimumSide) const {
        return shown({"search", "--onlyvisible", "--pid", QString::number(pid)}, minimumSide);
    }
    QRect frameOf(const QString& id) const {
        int x = 0, y = 0, width = 0, height = 0;
        for (const auto& line : xdotool({"getwindowgeometry", "--shell", id}).split('\n')) {
            const auto value = line.section('=', 1).toInt();
            if (line.startsWith("X=")) x = value;
            else if (line.startsWith("Y=")) y = value;
            else if (line.startsWith("WIDTH=")) width = value;
            else if (line.startsWith("HEIGHT=")) height = value;
        }
        return QRect(x, y, width, height);
    }
    std::optional<ShownWindow> window(const QString& pattern) const {
        const auto found = windows(pattern);
        if (found.size() != 1) return std::nullopt;
        return found.front();
    }

    // The tray's panel: as wide as the icons docked in it, so with one icon, that icon.
    std::optional<QRect> trayFrame() const {
        const auto id = xdotool({"search", "--classname", "panel"}).section('\n', 0, 0);
        if (id.isEmpty()) return std::nullopt;
        return frameOf(id);
    }

    // A real click of a pointer button (1 primary, 3 secondary) at a point of the screen.
    void click(QPoint at, int button = 1) const {
        // Without --sync: it waits for the pointer to move, forever when it is already there.
        xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click",
                 QString::number(button)});
    }

    // What the screen shows now, or a part of it.
    QImage screenshot(const QRect& part) const {
        const QRect area = part.intersected(screen());
        if (area.isEmpty()) return {};
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), area.x(), area.y(),
                                  unsigned(area.width()), unsigned(area.height()), AllPlanes, ZPixmap);
        if (image == nullptr) return {};
        QImage picture(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < area.width(); ++x) row[x] = 0xff000000u | (XGetPixel(image, x, y) & 0xffffffu);
        }
        XDestroyImage(image);
        return picture;
    }

private:
    std::vector<ShownWindow> shown(const QStringList& search, int minimumSide) const {
        std::vector<ShownWindow> found;
        for (const auto& id : xdotool(search).split('\n', Qt::SkipEmptyParts)) {
            const ShownWindow window{id, xdotool({"getwindowname", id}), frameOf(id)};
            if (window.frame.width() >= minimumSide && window.frame.height() >= minimumSide) found.push_back(window);
        }
        return found;
    }

    DesktopScale m_scale;
    PrivateXServer m_x;
    QProcess m_tray;
    Display* m_display;
};

}  // namespace quorvin::testing

#undef Bool
#undef None
#undef Status
#undef Unsorted
#undef CursorShape
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef FontChange
#undef Expose
#undef Always
#undef Success
#undef GrayScale
