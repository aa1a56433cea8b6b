/*
 * Works out which application a Linux process belongs to by reading /proc. applicationID reads the
 * process's cgroup text, unitOf takes the systemd unit name from it, and applicationIDFromCgroup
 * turns that name into an id. The parent's unit then decides whether the process leads its own.
 * When this gives no id, the base name of the executable stands in. Nothing is kept between calls,
 * so each answer reflects /proc at that moment.
 */
#include "app/terminals/ProcessIdentity.h"


#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorvin::terminals {

namespace {

// Empty pieces are kept, so the result has at least one element: "a--b" split at '-' gives "a", ""
// and "b", and an empty text gives one empty piece.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const auto position = text.find(separator, start);
        pieces.emplace_back(text.substr(start, position == std::string_view::npos ? std::string_view::npos
                                                                                   : position - start));
        if (position == std::string_view::npos) return pieces;
        start = position + 1;
    }
}

// Turns each "\xNN" into the byte it names, so "foo\x2dbar" becomes "foo-bar". An escape cut off
// by the end of the text is copied as it stands.
std::string unescapeUnitName(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\x") == 0 && i + 4 <= text.size()) {
            const auto value = std::strtol(text.substr(i + 2, 2).c_str(), nullptr, 16);
            result.push_back(static_cast<char>(value));
            // The loop's own increment steps over the fourth character of the escape.
            i += 3;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

std::optional<std::string> readSmallFile(const std::string& path) {
    std::ifstream stream(path);
    if (!stream) return std::nullopt;
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::optional<pid_t> parentOf(pid_t processID) {
    const auto stat = readSmallFile("/proc/" + std::to_string(processID) + "/stat");
    if (!stat) return std::nullopt;
    // The command name in parentheses may hold spaces; the fields after its closing one are fixed.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // For "12 (a) b) S 7 ..." the text after the last parenthesis begins " S 7"; the state is read
    // merely to reach the parent's id, 7.
    std::istringstream fields(stat->substr(close + 1));
    std::string state;
    long parent = 0;
    if (!(fields >> state >> parent)) return std::nullopt;
    return static_cast<pid_t>(parent);
}

}  // namespace

// Returns the last path component of the "0::" line: "0::/user.slice/app-foo-12.scope" gives
// "app-foo-12.scope". A root path "/" gives an empty name rather than nullopt.
std::optional<std::string> ProcessIdentity::unitOf(std::string_view cgroupFile) {
    for (const auto& line : split(cgroupFile, '\n')) {
        if (line.rfind("0::", 0) != 0) continue;
        const auto path = line.substr(3);
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    return std::nullopt;
}

std::optional<std::string> ProcessIdentity::applicationIDFromCgroup(std::string_view cgroupFile) {
    const auto unit = unitOf(cgroupFile);
    if (!unit) return std::nullopt;
    const auto endsWith = [&](std::string_view suffix) {
        return unit->size() > suffix.size() && unit->compare(unit->size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    const bool scope = endsWith(".scope");
    const bool service = endsWith(".service");
    if (!scope && !service) return std::nullopt;
    // 6 and 8 are the lengths of ".scope" and ".service"; endsWith demands a longer unit, so the
    // name left over is not empty.
    std::string name = unit->substr(0, unit->size() - (scope ? 6 : 8));

    if (name.rfind("snap.", 0) == 0) {
        const auto pieces = split(name, '.');
        if (pieces.size() >= 3 && !pieces[1].empty()) return pieces[1];
        return std::nullopt;
    }
    if (name.rfind("app-", 0) != 0) return std::nullopt;
    name = name.substr(4);
    // The instance part goes before the split at dashes, so that a dash after '@' is not taken for
    // a separator.
    if (service) {
        const auto at = name.find('@');
        if (at != std::string::npos) name = name.substr(0, at);
    }
    // Splitting has to come before unescaping, or a dash inside the id would divide it.
    // "app-shell-foo\x2dbar-42.scope" splits into "shell", "foo\x2dbar" and "42"; without the
    // last, the id is "foo-bar".
    auto pieces = split(name, '-');
    if (scope) {
        if (pieces.size() < 2) return std::nullopt;
        pieces.pop_back();  // the random part
    }
    // What remains is an id with at most a launcher before it. With more pieces there is no
    // telling where the id starts.
    if (pieces.empty() || pieces.size() > 2) return std::nullopt;
    const auto id = unescapeUnitName(pieces.back());
    if (id.empty()) return std::nullopt;
    return id;
}

std::optional<std::string> ProcessIdentity::applicationID(pid_t processID) {
    const auto base = "/proc/" + std::to_string(processID);
    const auto cgroup = readSmallFile(base + "/cgroup");
    if (!cgroup) return std::nullopt;
    // Only the process that leads its unit is the application; its children (shells in a terminal,
    // programs started from them) share the unit but are not that application.
    if (const auto id = applicationIDFromCgroup(*cgroup)) {
        const auto parent = parentOf(processID);
        const auto parentCgroup = parent ? readSmallFile("/proc/" + std::to_string(*parent) + "/cgroup") : std::nullopt;
        // A parent whose cgroup cannot be read proves nothing about who leads the unit, so that
        // case also falls through to the executable's name.
        if (!parentCgroup || unitOf(*parentCgroup) != unitOf(*cgroup)) return id;
    }
    char target[PATH_MAX];
    const auto length = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (length <= 0) return std::nullopt;
    // readlink writes no terminating null, so the length it returned bounds the string.
    std::string executable(target, static_cast<std::size_t>(length));
    // Linux adds this suffix to the link once the running executable's file is removed or
    // replaced; dropping it keeps the id the same after an update.
    const std::string deleted = " (deleted)";
    if (executable.size() > deleted.size() && executable.ends_with(deleted)) executable.resize(executable.size() - deleted.size());
    const auto slash = executable.rfind('/');
    return slash == std::string::npos ? executable : executable.substr(slash + 1);
}

}  // namespace quorvin::terminals
