#include "app/support/ApplicationAliases.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvin::support {
namespace {

using Alias = std::pair<std::string_view, std::string_view>;

// Linux identity → listed bundle identifier. Flatpak ids and desktop ids as the desktop launches
// the applications, and the executable names of the native packages (which is what a process
// started outside any application unit goes by). Identities are case-sensitive, so an application
// whose desktop id and executable differ only in case appears twice.
constexpr std::array kAliases{
    // Call and chat applications whose media is never touched.
    Alias{"us.zoom.Zoom", "us.zoom.xos"},
    Alias{"zoom", "us.zoom.xos"},
    Alias{"Zoom", "us.zoom.xos"},
    Alias{"com.microsoft.Teams", "com.microsoft.teams2"},
    Alias{"com.github.IsmaelMartinez.teams_for_linux", "com.microsoft.teams2"},
    Alias{"teams-for-linux", "com.microsoft.teams2"},
    Alias{"teams", "com.microsoft.teams2"},
    Alias{"com.slack.Slack", "com.tinyspeck.slackmacgap"},
    Alias{"slack", "com.tinyspeck.slackmacgap"},
    Alias{"Slack", "com.tinyspeck.slackmacgap"},
    Alias{"com.discordapp.Discord", "com.hnc.Discord"},
    Alias{"discord", "com.hnc.Discord"},
    Alias{"Discord", "com.hnc.Discord"},
    Alias{"com.tencent.WeChat", "com.tencent.xinWeChat"},
    Alias{"wechat", "com.tencent.xinWeChat"},
    // This application itself.
    Alias{"Quorvin", "com.quorvin.app"},
    Alias{"quorvin", "com.quorvin.app"},
    // Terminals and editors.
    Alias{"ghostty", "com.mitchellh.ghostty"},
    Alias{"kitty", "net.kovidgoyal.kitty"},
    Alias{"Alacritty", "org.alacritty"},
    Alias{"alacritty", "org.alacritty"},
    Alias{"org.alacritty.Alacritty", "org.alacritty"},
    Alias{"org.wezfurlong.wezterm", "com.github.wez.wezterm"},
    Alias{"wezterm", "com.github.wez.wezterm"},
    Alias{"wezterm-gui", "com.github.wez.wezterm"},
    Alias{"dev.warp.Warp", "dev.warp.Warp-Stable"},
    Alias{"warp-terminal", "dev.warp.Warp-Stable"},
    Alias{"warp", "dev.warp.Warp-Stable"},
    Alias{"com.visualstudio.code", "com.microsoft.VSCode"},
    Alias{"code", "com.microsoft.VSCode"},
    Alias{"com.visualstudio.code.insiders", "com.microsoft.VSCodeInsiders"},
    Alias{"code-insiders", "com.microsoft.VSCodeInsiders"},
    Alias{"cursor", "com.todesktop.230313mzl4w4u92"},
    Alias{"Cursor", "com.todesktop.230313mzl4w4u92"},
    Alias{"windsurf", "com.exafunction.windsurf"},
    Alias{"Windsurf", "com.exafunction.windsurf"},
    Alias{"zed", "dev.zed.Zed"},
    Alias{"zed-editor", "dev.zed.Zed"},
    Alias{"zeditor", "dev.zed.Zed"},
};

constexpr std::array<std::string_view, 17> kLinuxOnlyTerminals{
    "org.gnome.Terminal", "gnome-terminal", "gnome-terminal-server",
    "org.kde.konsole",    "konsole",
    "org.gnome.Ptyxis",   "app.devsuite.Ptyxis", "ptyxis", "ptyxis-agent",
    "com.gexperts.Tilix", "tilix",
    "xterm",              "debian-xterm", "uxterm",
    "foot",               "footclient",   "org.codeberg.dnkl.foot",
};

// JetBrains IDEs launched from the desktop or the Toolbox carry desktop ids such as
// "jetbrains-pycharm-ce"; the lists accept every identifier under this prefix.
constexpr std::string_view kJetBrainsDesktopPrefix = "jetbrains-";
constexpr std::string_view kJetBrainsListedPrefix = "com.jetbrains.";

}  // namespace

std::string listedApplicationIdentifier(std::string_view identity) {
    const auto alias = std::ranges::find(kAliases, identity, &Alias::first);
    if (alias != kAliases.end()) return std::string(alias->second);
    if (identity.starts_with(kJetBrainsDesktopPrefix) && identity.size() > kJetBrainsDesktopPrefix.size())
        return std::string(kJetBrainsListedPrefix) + std::string(identity.substr(kJetBrainsDesktopPrefix.size()));
    return std::string(identity);
}

std::vector<std::string_view> linuxIdentitiesOf(std::string_view listedIdentifier) {
    std::vector<std::string_view> identities;
    for (const auto& [identity, listed] : kAliases)
        if (listed == listedIdentifier) identities.push_back(identity);
    return identities;
}

bool isLinuxOnlyTerminal(std::string_view identity) {
    return std::ranges::find(kLinuxOnlyTerminals, identity) != kLinuxOnlyTerminals.end();
}

}  // namespace quorvin::support
