#pragma once
// The running and frontmost applications and their activation, as terminal navigation needs them.
// Applications are named by their application identity (support::applicationIdentity, only
// for the process that leads its unit). Main thread only.
#include "app/terminals/TerminalWindowSearch.h"

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvin::terminals {

class ApplicationWorkspace {
public:
    struct RunningApplication {
        pid_t processID = 0;
        bool terminated = false;
        friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
    };

    virtual ~ApplicationWorkspace() = default;
    // Absent when nothing is in front or its identity is unknown.
    virtual std::optional<std::string> frontmostApplicationID() = 0;
    virtual std::vector<RunningApplication> runningApplications(const std::string& applicationID) = 0;
    // Asks the desktop to bring a window of this process forward; false when it cannot be asked.
    virtual bool activate(pid_t processID) = 0;
    // The same for a window of any process of the application (support::processBelongsToApplication):
    // a player started without video, or a wrapper that leads a sandbox, owns no window itself.
    virtual bool activateApplication(const std::string& applicationID) = 0;
    // The process of the active window; absent without an X server or an active window with a
    // process.
    virtual std::optional<pid_t> frontmostProcessID() = 0;
    // The active window; absent without an X server or an active window.
    virtual std::optional<unsigned long> activeWindow() = 0;

    // The window that shows a terminal device: `owner` is the first of the candidates' processes
    // that owns a window the desktop manages (the terminal among a shell's ancestors). `window` is
    // that window when the owner has only one, or the owner's window among those the terminal named
    // (a window id names the managed window it belongs to); absent when one process serves several
    // windows and none of them is known to show the device.
    struct TerminalWindow {
        pid_t owner = 0;
        std::optional<unsigned long> window;
        friend bool operator==(const TerminalWindow&, const TerminalWindow&) = default;
    };
    // Absent when no candidate owns a window or there is no X server.
    virtual std::optional<TerminalWindow> terminalWindow(const TerminalWindowCandidates& candidates) = 0;
    // Asks the desktop to bring this window forward; false when it cannot be asked.
    virtual bool activateWindow(unsigned long window) = 0;

    // /proc and, under an X server, the EWMH active window; shared by the whole process.
    static std::shared_ptr<ApplicationWorkspace> system();
    // The same on a given X display (":0"); the system one uses $DISPLAY.
    static std::shared_ptr<ApplicationWorkspace> onX11Display(std::string displayName);
};

}  // namespace quorvin::terminals
