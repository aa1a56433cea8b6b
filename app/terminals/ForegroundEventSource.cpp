/*
 * Watches an X display for changes of the active window and emits applicationActivated() for them.
 * start() opens the connection and selects property events on the root window; a notifier on the
 * connection's socket then calls drain() from the Qt event loop.
 */
#include "app/terminals/ForegroundEventSource.h"

#include <QSocketNotifier>

#include <X11/Xlib.h>

#include <cstdlib>

namespace quorvin::terminals {

namespace {

class X11ActiveWindowEvents final : public ForegroundEventSource {
public:
    explicit X11ActiveWindowEvents(std::optional<std::string> displayName) : m_displayName(std::move(displayName)) {}
    ~X11ActiveWindowEvents() override {
        // The notifier watches the connection's descriptor, so it goes before the connection is
        // closed.
        delete m_notifier;
        if (m_display != nullptr) XCloseDisplay(m_display);
    }

    bool start() override {
        if (m_display != nullptr) return false;
        const char* name = m_displayName ? m_displayName->c_str() : std::getenv("DISPLAY");
        if (name == nullptr || *name == '\0') return false;
        m_display = XOpenDisplay(name);
        if (m_display == nullptr) return false;
        m_activeWindow = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        XSelectInput(m_display, DefaultRootWindow(m_display), PropertyChangeMask);
        // Xlib only buffers the selection; without the flush it might not reach the server while
        // this code waits for events.
        XFlush(m_display);
        m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this]() { drain(); });
        // False is the answer about mouse-downs and not a sign of failure.
        return false;
    }

private:
    void drain() {
        bool activated = false;
        // Empties the queue first, so several changes in one batch give one signal.
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == PropertyNotify && event.xproperty.atom == m_activeWindow) activated = true;
        }
        if (activated) emit applicationActivated();
    }

    std::optional<std::string> m_displayName;
    Display* m_display = nullptr;
    Atom m_activeWindow = None;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace

std::unique_ptr<ForegroundEventSource> ForegroundEventSource::system() {
    return std::make_unique<X11ActiveWindowEvents>(std::nullopt);
}

std::unique_ptr<ForegroundEventSource> ForegroundEventSource::onX11Display(std::string displayName) {
    return std::make_unique<X11ActiveWindowEvents>(std::move(displayName));
}

}  // namespace quorvin::terminals
