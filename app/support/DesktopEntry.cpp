/*
 * Reads desktop entries as text and works out the folders that hold them; it opens no files
 * itself. The parser keeps values as written, and the Exec reader later undoes their layers in a
 * fixed order: string escapes, then quoting, then percent codes. Changing that order would give
 * other results, because one layer's output may contain characters that the next one interprets.
 */
#include "app/support/DesktopEntry.h"

#include "app/support/XdgPaths.h"

#include <cctype>
#include <cstring>

namespace quorvin::support {
namespace {

// Dropping "\r" as well lets files with CRLF line ends parse alike.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The escapes every string value may carry, undone before the Exec quoting is read. An unknown
// escape keeps its backslash, so the quoting's own "\"" written with a single backslash survives.
std::string unescapedValue(std::string_view value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // "a\sb" becomes "a b". A doubled backslash becomes one and both characters are consumed,
        // so the second cannot start another escape; a backslash at the very end stays.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char* replacement = nullptr;
            switch (value[i + 1]) {
            case 's': replacement = " "; break;
            case 'n': replacement = "\n"; break;
            case 't': replacement = "\t"; break;
            case 'r': replacement = "\r"; break;
            case '\\': replacement = "\\"; break;
            default: break;
            }
            if (replacement) {
                text += replacement;
                ++i;
                continue;
            }
        }
        text += value[i];
    }
    return text;
}

}  // namespace

// An absent key and a key with an empty value look the same here; search keys directly to tell
// them apart.
std::string DesktopEntryGroup::value(std::string_view key) const {
    const auto found = keys.find(key);
    return found == keys.end() ? std::string() : found->second;
}

DesktopEntryGroup desktopEntryGroup(std::string_view text) {
    DesktopEntryGroup group;
    bool inMainGroup = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // On a last line without a line feed, end is npos and substr takes all that is left.
        const auto line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Another group's header switches collecting off, and a repeated main header switches
            // it on again.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        // The first "=" splits the line, so "Exec=env A=b" has the key "Exec" and the value "env
        // A=b".
        const auto equals = line.find('=');
        if (!inMainGroup || equals == std::string_view::npos) continue;
        group.keys[std::string(trimmed(line.substr(0, equals)))] = std::string(trimmed(line.substr(equals + 1)));
    }
    return group;
}

std::vector<std::string> applicationFolders(const std::string& home, const std::optional<std::string>& dataHome,
                                            const std::optional<std::string>& dataDirectories) {
    std::vector<std::string> folders;
    // A relative data home counts as unset. If the home folder is empty too, no user folder is
    // listed.
    if (dataHome && dataHome->starts_with('/')) folders.push_back(*dataHome + "/applications");
    else if (!home.empty()) folders.push_back(home + "/.local/share/applications");
    const std::string_view directories =
        dataDirectories && !dataDirectories->empty() ? std::string_view(*dataDirectories) : "/usr/local/share:/usr/share";
    for (const auto& directory : searchPathEntries(directories)) {
        if (directory.starts_with('/')) folders.push_back(directory + "/applications");
    }
    return folders;
}

// "/opt/my app/run" in double quotes followed by %U gives /opt/my app/run, as reading stops after
// the first argument.
std::optional<std::string> execProgram(std::string_view exec) {
    const std::string value = unescapedValue(exec);
    std::size_t at = value.find_first_not_of(" \t");
    if (at == std::string::npos) return std::nullopt;
    std::string program;
    if (value[at] == '"') {
        bool closed = false;
        for (++at; at < value.size(); ++at) {
            const char c = value[at];
            // Inside quotes a backslash is dropped before a quote, backtick, dollar sign or
            // backslash; before a letter it stays as text.
            if (c == '\\' && at + 1 < value.size() && std::strchr("\"`$\\", value[at + 1]) != nullptr) {
                program += value[++at];
            } else if (c == '"') {
                closed = true;
                // Stepping past the quote lets the check below see the character that follows it.
                ++at;
                break;
            } else {
                program += c;
            }
        }
        // The closing quote ends the argument; anything glued to it makes the line malformed.
        if (!closed || (at < value.size() && value[at] != ' ' && value[at] != '\t')) return std::nullopt;
    } else {
        // Without a later blank the count is huge, and substr cuts it to the end of the text.
        program = value.substr(at, value.find_first_of(" \t", at) - at);
    }
    std::string result;
    for (std::size_t i = 0; i < program.size(); ++i) {
        if (program[i] == '%' && i + 1 < program.size()) {
            // "/opt/100%%/run" becomes "/opt/100%/run". Both signs are consumed, so "%%U" yields
            // "%U" and is not taken for a field code.
            if (program[i + 1] == '%') {
                result += '%';
                ++i;
                continue;
            }
            // A field code stands for the files or addresses given at launch, never for the program.
            if (std::isalpha(static_cast<unsigned char>(program[i + 1]))) return std::nullopt;
        }
        result += program[i];
    }
    // A program written as a pair of empty quotes is well formed but names nothing.
    if (result.empty()) return std::nullopt;
    return result;
}

}  // namespace quorvin::support
