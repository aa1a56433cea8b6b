#pragma once
// How to bring an agent's session to the front: one terminal of a scripted host, one cmux surface,
// a tty whose application was not recorded, a whole application, or nothing.
#include "app/terminals/CmuxTerminalIdentity.h"
#include "app/terminals/TerminalHost.h"

#include <string>
#include <variant>

namespace quorvin::terminals {

struct TerminalRoute {
    // A Ghostty terminal id, or the tty path of a Terminal tab or iTerm2 session, carried exactly
    // as given.
    TerminalHost host;
    std::string terminalID;
    friend bool operator==(const TerminalRoute&, const TerminalRoute&) = default;
};
struct CmuxRoute {
    CmuxTerminalIdentity identity;
    friend bool operator==(const CmuxRoute&, const CmuxRoute&) = default;
};
struct LegacyTTYRoute {
    std::string ttyPath;
    friend bool operator==(const LegacyTTYRoute&, const LegacyTTYRoute&) = default;
};
struct ApplicationRoute {
    std::string applicationID;
    friend bool operator==(const ApplicationRoute&, const ApplicationRoute&) = default;
};
struct UnavailableRoute {
    friend bool operator==(const UnavailableRoute&, const UnavailableRoute&) = default;
};

using Route = std::variant<TerminalRoute, CmuxRoute, LegacyTTYRoute, ApplicationRoute, UnavailableRoute>;

}  // namespace quorvin::terminals
