#pragma once
// An X server of a test's own: Xvfb on a display number it picks itself, the test's connection to
// it, and, when named, one program that completes the desktop on it (a system tray, a window manager); all of
// them end with it. Xlib's macros (None, Bool, Status) clash with Qt's and GoogleTest's headers,
// so this header comes after them.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

#include <X11/Xlib.h>

namespace quorvin::testing {

class PrivateXServer {
public:
    PrivateXServer(int width, int height, const QString& companion, const QStringList& companionArguments) {
        m_server.setProgram(QStringLiteral("Xvfb"));
        m_server.setArguments({"-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                               QStringLiteral("%1x%2x24").arg(width).arg(height)});
        m_server.start();
        if (!m_server.waitForStarted(5000)) return;
        QByteArray number;
        while (!number.contains('\n') && m_server.waitForReadyRead(10000)) number += m_server.readAllStandardOutput();
        if (number.trimmed().isEmpty()) return;
        m_name = ":" + QString::fromLatin1(number.trimmed());
        m_display = XOpenDisplay(m_name.toLatin1().constData());
        if (m_display == nullptr || companion.isEmpty()) return;
        m_companion.setProcessEnvironment(environment());
        m_companion.start(companion, companionArguments);
        m_companion.waitForStarted(5000);
    }
    ~PrivateXServer() {
        // Our own connection goes first: Xlib ends the process when its server vanishes under it.
        if (m_display != nullptr) XCloseDisplay(m_display);
        for (QProcess* process : {&m_companion, &m_server}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(3000)) process->kill();
            process->waitForFinished(3000);
        }
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool running() const { return m_display != nullptr; }
    const QString& name() const { return m_name; }
    Display* display() const { return m_display; }

    // This process's environment with DISPLAY naming this server.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_name);
        return environment;
    }

    // A window-valued or numeric property of the root window (_NET_ACTIVE_WINDOW,
    // _NET_SUPPORTING_WM_CHECK); absent when it is not set.
    std::optional<unsigned long> rootWindowProperty(const char* name) const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, name, False), 0, 1,
                               False, AnyPropertyType, &type, &format, &count, &remaining, &data) != Success ||
            data == nullptr)
            return std::nullopt;
        std::optional<unsigned long> value;
        if (count == 1 && format == 32) value = *reinterpret_cast<const unsigned long*>(data);
        XFree(data);
        return value;
    }

    // xdotool on this display; its standard output, trimmed.
    QString xdotool(const QStringList& arguments) const {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral("xdotool"), arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

private:
    QProcess m_server;
    QProcess m_companion;
    QString m_name;
    Display* m_display = nullptr;
};

}  // namespace quorvin::testing
