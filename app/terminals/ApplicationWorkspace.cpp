/*
 * Answers questions about the desktop's windows and processes by asking the X server and reading
 * /proc, and asks the window manager to bring windows forward. Each public call that needs X
 * fetches the shared connection through display, puts an XErrorGuard around its requests and then
 * uses the static helpers, which rely on that guard being in place. Windows are tied to processes
 * by the process id they announce, and processes to applications by ApplicationIdentity. Without
 * an X server, window questions yield nullopt and activations false, while the process listing
 * still works.
 */
#include "app/terminals/ApplicationWorkspace.h"

#include "app/support/ApplicationIdentity.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvin::terminals {

namespace {

// Deeper than any toolkit nests the window a terminal names inside its top-level window.
constexpr int kMaximumWindowDepth = 32;

// Only the process that leads its unit is the application: the shells a terminal starts in its
// own unit are not more instances of the terminal. Absent when the process is gone or unreadable.
std::optional<std::string> applicationIDOf(pid_t processID) {
    auto identity = support::applicationIdentity(processID, support::IdentityScope::unitLeader);
    if (identity.empty()) return std::nullopt;
    return identity;
}

// Xlib reports a vanished window through the process-wide error handler, which by default exits.
// Ours is installed only around our own requests and merely notes the error.
bool g_xErrorSeen = false;
// Xlib ignores the returned value; returning at all is what keeps the process alive.
int noteXError(Display*, XErrorEvent*) {
    g_xErrorSeen = true;
    return 0;
}

// Scopes the handler to one group of requests. Handler and flag are process-wide, so two guards
// must not overlap on different threads.
class XErrorGuard {
public:
    explicit XErrorGuard(Display* display) : m_display(display) {
        // Cleared first, so that an error from an earlier group is not blamed on this one.
        g_xErrorSeen = false;
        m_previous = XSetErrorHandler(noteXError);
    }
    ~XErrorGuard() {
        // Requests are buffered and their errors arrive later. This round trip brings them in
        // while our handler is still installed; otherwise a window that vanished could reach the
        // previous handler, which may end the process.
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
private:
    Display* m_display;
    int (*m_previous)(Display*, XErrorEvent*) = nullptr;
};

class LinuxApplicationWorkspace final : public ApplicationWorkspace {
public:
    explicit LinuxApplicationWorkspace(std::optional<std::string> displayName) : m_displayName(std::move(displayName)) {}
    ~LinuxApplicationWorkspace() override {
        if (m_display != nullptr) XCloseDisplay(m_display);
    }

    std::optional<std::string> frontmostApplicationID() override {
        Display* display = this->display();
        if (display == nullptr) return std::nullopt;
        XErrorGuard guard(display);
        const auto window = windowProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW");
        // Zero is how the window manager says that no window is active.
        if (!window || *window == 0) return std::nullopt;
        const auto processID = processOf(display, *window);
        if (!processID) return std::nullopt;
        return applicationIDOf(*processID);
    }

    std::optional<pid_t> frontmostProcessID() override {
        Display* display = this->display();
        if (display == nullptr) return std::nullopt;
        XErrorGuard guard(display);
        const auto window = windowProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW");
        if (!window || *window == 0) return std::nullopt;
        return processOf(display, *window);
    }

    std::optional<unsigned long> activeWindow() override {
        Display* display = this->display();
        if (display == nullptr) return std::nullopt;
        XErrorGuard guard(display);
        const auto window = windowProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW");
        if (!window || *window == 0) return std::nullopt;
        return window;
    }

    // Chooses the process first and its window second. The result may name a process without a
    // window, which means that the terminal was found but not which of its windows is meant.
    std::optional<TerminalWindow> terminalWindow(const TerminalWindowCandidates& candidates) override {
        Display* display = this->display();
        if (display == nullptr) return std::nullopt;
        XErrorGuard guard(display);
        const auto windows = managedWindows(display);
        // Holds only managed windows that announce a process id, and so also serves as the set of
        // windows the walk below may stop at.
        std::map<Window, pid_t> owners;
        for (const Window window : windows)
            if (const auto owner = processOf(display, window)) owners[window] = *owner;
        std::optional<pid_t> owner;
        // The order of the candidates decides: the first process that owns a managed window is
        // taken, even if a later one owns some too.
        for (const pid_t processID : candidates.processes) {
            if (std::any_of(owners.begin(), owners.end(), [&](const auto& entry) { return entry.second == processID; })) {
                owner = processID;
                break;
            }
        }
        if (!owner) return std::nullopt;
        for (const unsigned long named : candidates.windows) {
            // The named window may be gone, or belong to another process after its id was reused
            // or inherited; such names are passed over. The index below adds nothing to the map,
            // as the walk returns only windows that are in it.
            const auto managed = managedWindowHolding(display, named, owners);
            if (managed && owners[*managed] == *owner) return TerminalWindow{*owner, *managed};
        }
        // No name helped, so only a single window is conclusive. If process 40 owns just window A
        // the answer is 40 with A; if it owns A and B the answer is 40 with no window.
        std::optional<Window> only;
        for (const auto& [window, process] : owners) {
            if (process != *owner) continue;
            if (only) return TerminalWindow{*owner, std::nullopt};
            only = window;
        }
        return TerminalWindow{*owner, only};
    }

    bool activateWindow(unsigned long window) override {
        Display* display = this->display();
        if (display == nullptr) return false;
        XErrorGuard guard(display);
        return requestActivation(display, window);
    }

    std::vector<RunningApplication> runningApplications(const std::string& applicationID) override {
        std::vector<RunningApplication> applications;
        DIR* directory = ::opendir("/proc");
        if (directory == nullptr) return applications;
        const uid_t user = ::getuid();
        while (const dirent* entry = ::readdir(directory)) {
            char* end = nullptr;
            const long value = std::strtol(entry->d_name, &end, 10);
            // Process folders have purely numeric names, so "self" and "sys" are dropped here.
            if (end == entry->d_name || *end != '\0' || value <= 0) continue;
            struct stat info {};
            const std::string base = std::string("/proc/") + entry->d_name;
            // A process may end between the listing and this call; it is then skipped like one of
            // another user.
            if (::stat(base.c_str(), &info) != 0 || info.st_uid != user) continue;
            const auto processID = static_cast<pid_t>(value);
            // An absent identity never equals a text, so processes that are gone, unreadable or
            // not the leader of their unit fall out here.
            if (applicationIDOf(processID) != applicationID) continue;
            // Zombies are listed and marked instead of left out, so the caller can tell an ended
            // process that is still in the table from a running one.
            applications.push_back({processID, isZombie(base)});
        }
        ::closedir(directory);
        return applications;
    }

    bool activate(pid_t processID) override {
        return activateWindow([processID](pid_t owner) { return owner == processID; });
    }

    bool activateApplication(const std::string& applicationID) override {
        std::map<pid_t, bool> belongs;  // a process with many windows is looked up once
        return activateWindow([&](pid_t owner) {
            const auto known = belongs.find(owner);
            if (known != belongs.end()) return known->second;
            // Membership is asked of the window's owner without requiring it to lead its unit,
            // unlike in runningApplications. The assignment stores the answer and returns it.
            return belongs[owner] = support::processBelongsToApplication(owner, applicationID);
        });
    }

private:
    // Asks the window manager (EWMH) to activate the first managed window whose process is
    // chosen; false without an X server or such a window.
    bool activateWindow(const std::function<bool(pid_t)>& chosen) {
        Display* display = this->display();
        if (display == nullptr) return false;
        XErrorGuard guard(display);
        std::optional<Window> target;
        // The list runs from the oldest window, so an application with several gets its oldest
        // matching one activated.
        for (const Window window : managedWindows(display)) {
            const auto owner = processOf(display, window);
            if (owner && chosen(*owner)) {
                target = window;
                break;
            }
        }
        if (!target) return false;
        return requestActivation(display, *target);
    }

    // Source indication 2 ("pager") asks the window manager to honour the request as a user's.
    static bool requestActivation(Display* display, Window target) {
        const Window root = DefaultRootWindow(display);
        XEvent event{};
        // Zeroed so that the message fields not set below are sent as 0.
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        // EWMH has such requests sent to the root window with these two masks, which is how they
        // reach the window manager; the window meant is named inside the event.
        const Status sent = XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(display);
        // True says that the request was sent, not that the window manager followed it.
        return sent != 0 && !g_xErrorSeen;
    }

    // The managed window that is `window` or holds it (a terminal may name an inner window of its
    // own, as xterm names its text area); absent for a window that is gone or not managed.
    static std::optional<Window> managedWindowHolding(Display* display, Window window,
                                                      const std::map<Window, pid_t>& managed) {
        const Window root = DefaultRootWindow(display);
        // Climbs from parent to parent. If a text area lies in window A and A is managed, the
        // first step finds no match and the second returns A; reaching the root or the depth limit
        // ends the search without a result.
        for (int step = 0; step < kMaximumWindowDepth && window != 0 && window != root; ++step) {
            if (managed.contains(window)) return window;
            Window rootReturn = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display, window, &rootReturn, &parent, &children, &count) == 0) return std::nullopt;
            // Xlib allocates the list of children even though only the parent is wanted, so it has
            // to be freed on each step.
            if (children != nullptr) XFree(children);
            window = parent;
        }
        return std::nullopt;
    }

    // The windows the window manager manages (EWMH _NET_CLIENT_LIST), oldest first.
    static std::vector<Window> managedWindows(Display* display) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
        // The length is counted in 32-bit units, so at most 4096 windows are read.
        if (XGetWindowProperty(display, DefaultRootWindow(display), clientList, 0, 4096, False, XA_WINDOW, &type, &format,
                               &count, &remaining, &data) != Success || data == nullptr) {
            return {};
        }
        std::vector<Window> windows;
        if (format == 32) {
            // Xlib hands out 32-bit properties as an array of long, which is 64 bits wide on most
            // 64-bit systems; reading them as 32-bit integers would give wrong windows.
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            windows.assign(values, values + count);
        }
        XFree(data);
        return windows;
    }

    // Opens the connection on first use and keeps it until the object is destroyed. A failed
    // attempt is not remembered, so the next call tries again and can succeed once the server is
    // up.
    Display* display() {
        if (m_display != nullptr) return m_display;
        const char* name = m_displayName ? m_displayName->c_str() : std::getenv("DISPLAY");
        if (name == nullptr || *name == '\0') return nullptr;  // no X server: the frontmost is unknown
        m_display = XOpenDisplay(name);
        return m_display;
    }

    static std::optional<unsigned long> windowProperty(Display* display, Window window, const char* name) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        const Atom property = XInternAtom(display, name, False);
        if (XGetWindowProperty(display, window, property, 0, 1, False, AnyPropertyType, &type, &format, &count,
                               &remaining, &data) != Success || data == nullptr) {
            return std::nullopt;
        }
        std::optional<unsigned long> value;
        // Anything but exactly one 32-bit item counts as no value, so an empty or oddly typed
        // property is not misread.
        if (count == 1 && format == 32) value = *reinterpret_cast<const unsigned long*>(data);
        XFree(data);
        return value;
    }

    static std::optional<pid_t> processOf(Display* display, Window window) {
        // Windows set this property themselves and need not have it, so a window without one has
        // no known owner.
        const auto value = windowProperty(display, window, "_NET_WM_PID");
        if (!value || *value == 0) return std::nullopt;
        return static_cast<pid_t>(*value);
    }

    static bool isZombie(const std::string& base) {
        std::ifstream stat(base + "/stat");
        std::string text;
        std::getline(stat, text);
        // The line looks like "812 (tmux: server) S 1", and the name in brackets may itself hold
        // spaces or brackets. The last closing bracket is therefore the reliable mark, with the
        // state letter two characters after it.
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
    }

    std::optional<std::string> m_displayName;
    Display* m_display = nullptr;
};

}  // namespace

std::shared_ptr<ApplicationWorkspace> ApplicationWorkspace::system() {
    // Created at the first call and shared from then on, so callers use one X connection;
    // onX11Display gives each caller a separate one.
    static const auto workspace = std::make_shared<LinuxApplicationWorkspace>(std::nullopt);
    return workspace;
}

std::shared_ptr<ApplicationWorkspace> ApplicationWorkspace::onX11Display(std::string displayName) {
    return std::make_shared<LinuxApplicationWorkspace>(std::move(displayName));
}

}  // namespace quorvin::terminals
