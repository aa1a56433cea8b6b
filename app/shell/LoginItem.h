#pragma once
// Starting the application at login: a record of four operations, so tests and the settings page
// can use a stand-in. The standard value keeps an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/quorvin.desktop, that starts this program.
#include <functional>
#include <optional>
#include <string>

namespace quorvin::shell {

// The numbering follows the platform's login-item service.
enum class LoginItemStatus { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

struct LoginItem {
    std::function<LoginItemStatus()> status;
    std::function<bool()> registerItem;    // false when it failed
    std::function<bool()> unregisterItem;  // false when it failed
    std::function<void()> openSettings;    // where the user manages what starts at login

    // The autostart entry for `executable` (the running program when not given).
    static LoginItem xdgAutostart(std::optional<std::string> executable = std::nullopt);
};

std::string autostartFilePath();  // $XDG_CONFIG_HOME/autostart/quorvin.desktop

// The desktop entry that starts `executable`; nullopt for a path a desktop entry cannot hold
// (not absolute, or with a line break or other control character).
std::optional<std::string> autostartEntry(const std::string& executable);

// enabled while the entry exists and is neither hidden nor switched off; else notRegistered.
LoginItemStatus autostartStatus();

}  // namespace quorvin::shell
