#pragma once
// Where Quorvin keeps its files on Linux (the XDG base directories), and the per-user private
// folders it creates. Every function reads the environment when called, so tests can point HOME
// and the XDG variables at a temporary folder.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::support {

std::string homeDirectory();                    // $HOME, else the password database
std::string dataHome();                         // $XDG_DATA_HOME if absolute, else ~/.local/share
std::string configHome();                       // $XDG_CONFIG_HOME if absolute, else ~/.config
std::string cacheHome();                        // $XDG_CACHE_HOME if absolute, else ~/.cache

// "Application Support/Velmoraine": $XDG_DATA_HOME/Velmoraine.
std::string applicationSupportDirectory();

// The per-user temporary folder for logs and work folders: $XDG_RUNTIME_DIR when it is a real
// folder owned by this user with mode 0700, else /tmp/quorvin-<uid> (created 0700, owner checked).
// nullopt when neither can be had safely.
std::optional<std::string> temporaryDirectory();

// Creates `path` and its missing parents; the last component gets mode 0700. Succeeds only when
// the final folder is a folder owned by this user, or a link of this user's to such a folder (which
// stays a link); the folder's mode is tightened to 0700 when it is not already.
bool ensurePrivateDirectory(const std::string& path);

// Joins two path pieces with exactly one "/".
std::string joinPath(const std::string& base, const std::string& name);

// The non-empty entries of a ":"-separated list of folders (PATH, XDG_DATA_DIRS), in order.
std::vector<std::string> searchPathEntries(std::string_view list);

}  // namespace quorvin::support
