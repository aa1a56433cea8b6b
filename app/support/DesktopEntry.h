#pragma once
// Desktop entries (the ".desktop" files that register applications with the desktop): where they
// live, the keys of their main group and the program their Exec line starts.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::support {

// The keys of the "[Desktop Entry]" group with their values as written (trimmed, escapes left in
// place); comments and other groups are left out, and a repeated key keeps its last value.
struct DesktopEntryGroup {
    std::map<std::string, std::string, std::less<>> keys;
    std::string value(std::string_view key) const;  // empty when the key is absent
};
DesktopEntryGroup desktopEntryGroup(std::string_view text);

// The folders that hold applications' desktop entries, most preferred first: `dataHome`
// (XDG_DATA_HOME) + "/applications" when absolute, else ~/.local/share/applications; then each
// absolute entry of `dataDirectories` (XDG_DATA_DIRS, ":"-separated; unset or empty means
// "/usr/local/share:/usr/share") + "/applications".
std::vector<std::string> applicationFolders(const std::string& home, const std::optional<std::string>& dataHome,
                                            const std::optional<std::string>& dataDirectories);

// The program an Exec value starts: its first argument with the value's escapes ("\s", "\\", ...),
// the double quoting ("\"", "\`", "\$", "\\" inside quotes) and "%%" undone. nullopt for a value
// without a program, an unclosed quote, or a field code ("%U") in the program's place.
std::optional<std::string> execProgram(std::string_view exec);

}  // namespace quorvin::support
