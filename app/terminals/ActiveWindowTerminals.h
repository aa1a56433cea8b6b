#pragma once
// Which agents' terminal devices the active window shows: the reverse of the way back. The window
// search for a device walks the process table and may ask tmux, so it runs away from the main
// thread and its answer serves for a few seconds; which window is active, and which window of the
// found terminal shows the device, is asked of the X server on every call (a few requests, and
// only when the active window belongs to one of the found terminals), so a change of the active
// window is seen at the next call. The handoff and the foreground probe share one instance and its
// searches. Main thread.
#include "app/terminals/ApplicationWorkspace.h"
#include "app/terminals/TerminalWindowSearch.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvin::terminals {

class ActiveWindowTerminals : public QObject {
    Q_OBJECT
public:
    // A tmux client may attach elsewhere and a terminal may be closed: a search older than this is
    // done again.
    static constexpr double kSearchFreshSeconds = 2.0;
    // Callers ask about different devices (the handoff about its agents, the foreground probe also
    // about terminals where Codex runs unbound): a device is forgotten only once nobody asked about
    // it for this long.
    static constexpr double kForgetSeconds = 60.0;

    // A session's terminal device and the application the session names as its terminal.
    using Terminal = std::pair<std::string, std::optional<std::string>>;
    // Any thread.
    using Search = std::function<TerminalWindowCandidates(const std::string&, const std::optional<std::string>&)>;

    // Empty search: terminalWindowCandidates on the system; empty clock: the steady clock.
    explicit ActiveWindowTerminals(std::shared_ptr<ApplicationWorkspace> workspace, Search search = {},
                                   std::function<double()> clock = {}, QObject* parent = nullptr);

    // The devices among `terminals` that the active window shows, as far as the searches done so
    // far tell; a terminal device not searched yet, or searched too long ago, is searched again in
    // the background. A window known to show a device counts; a terminal process that serves
    // several windows without naming the one showing the device is never taken to show it.
    std::set<std::string> shownByActiveWindow(const std::vector<Terminal>& terminals);
    // The same, waiting first for the searches of devices never searched yet: a terminal just seen
    // counts at once, not only at a later call. The answer is empty if this object goes meanwhile.
    QCoro::Task<std::set<std::string>> shownByActiveWindowOnceSearched(std::vector<Terminal> terminals);
    // Whether the last search found the terminal's process serving several windows, none of them
    // named for this device: there is then no telling which window to bring forward.
    bool windowUnknown(const Terminal& terminal);

    // The one the desktop's foreground decision and the way back share.
    static std::shared_ptr<ActiveWindowTerminals> system();

private:
    struct Searched {
        std::optional<TerminalWindowCandidates> candidates;
        double at = 0.0;
        double asked = 0.0;
        bool searching = false;
    };
    void searchIfStale(const Terminal& terminal);

    std::shared_ptr<ApplicationWorkspace> m_workspace;
    Search m_search;
    std::function<double()> m_clock;
    std::map<Terminal, Searched> m_searched;
};

}  // namespace quorvin::terminals
