#include "app/support/ApplicationIdentity.h"

#include "app/support/ApplicationAliases.h"
#include "app/support/ProcessTable.h"

#include <cstdio>
#include <vector>

namespace quorvin::support {
namespace {

constexpr std::size_t kMaximumCgroupBytes = 8192;
constexpr int kMaximumAncestorSteps = 64;

std::optional<std::string> readCgroup(pid_t pid) {
    FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/cgroup").c_str(), "re");
    if (file == nullptr) return std::nullopt;
    std::string text(kMaximumCgroupBytes, '\0');
    const std::size_t n = std::fread(text.data(), 1, text.size(), file);
    std::fclose(file);
    text.resize(n);
    return text;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// systemd escapes a byte of a unit name as "\xNN"; a malformed escape stays as it is written.
std::string unescapeUnitName(std::string_view text) {
    const auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 2) == "\\x" && i + 3 < text.size()) {
            const int high = hexValue(text[i + 2]);
            const int low = hexValue(text[i + 3]);
            if (high >= 0 && low >= 0) {
                result.push_back(static_cast<char>(high * 16 + low));
                i += 3;
                continue;
            }
        }
        result.push_back(text[i]);
    }
    return result;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::optional<std::string> applicationIdFromUnit(std::string_view unit) {
    const bool scope = endsWith(unit, ".scope");
    const bool service = endsWith(unit, ".service");
    if (!scope && !service) return std::nullopt;
    auto name = unit.substr(0, unit.size() - (scope ? 6 : 8));
    if (name.starts_with("snap.")) {
        const auto parts = split(name, '.');
        if (parts.size() >= 3 && !parts[1].empty()) return std::string(parts[1]);
        return std::nullopt;
    }
    if (!name.starts_with("app-")) return std::nullopt;
    name.remove_prefix(4);
    if (service) name = name.substr(0, name.find('@'));
    auto parts = split(name, '-');
    if (scope) {
        if (parts.size() < 2) return std::nullopt;  // the id and the random part at least
        parts.pop_back();
    }
    // An optional launcher, then the id. Dashes inside an id are escaped, so more pieces mean a
    // name whose id cannot be told apart from the launcher; the executable's name is safer then.
    if (parts.size() > 2) return std::nullopt;
    auto id = unescapeUnitName(parts.back());
    if (endsWith(id, ".desktop")) id.resize(id.size() - 8);
    if (id.empty()) return std::nullopt;
    return id;
}

// The cgroup path of a record: the unified hierarchy ("0::/...") when present, else the first
// line with a path.
std::string_view cgroupPath(std::string_view cgroupText) {
    std::string_view chosen;
    for (const auto line : split(cgroupText, '\n')) {
        if (line.empty()) continue;
        const auto secondColon = line.find(':', line.find(':') + 1);
        if (secondColon == std::string_view::npos) continue;
        if (line.substr(0, 3) == "0::") return line.substr(secondColon + 1);
        if (chosen.empty()) chosen = line.substr(secondColon + 1);
    }
    return chosen;
}

struct ApplicationUnit {
    std::string id;
    std::string_view path;  // the cgroup path up to and including the unit
};

// The innermost application unit wins; cgroups below it (sub-cgroups of a service) belong to it.
std::optional<ApplicationUnit> applicationUnit(std::string_view cgroupText) {
    const auto path = cgroupPath(cgroupText);
    std::size_t end = path.size();
    while (end > 0) {
        const auto slash = path.rfind('/', end - 1);
        const auto begin = slash == std::string_view::npos ? 0 : slash + 1;
        if (auto id = applicationIdFromUnit(path.substr(begin, end - begin))) return ApplicationUnit{std::move(*id), path.substr(0, end)};
        if (slash == std::string_view::npos) break;
        end = slash;
    }
    return std::nullopt;
}

std::string baseName(std::string path) {
    constexpr std::string_view kDeleted = " (deleted)";
    if (endsWith(path, kDeleted)) path.resize(path.size() - kDeleted.size());
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> applicationIdFromCgroup(std::string_view cgroupText) {
    if (auto unit = applicationUnit(cgroupText)) return std::move(unit->id);
    return std::nullopt;
}

bool leadsApplicationUnit(std::string_view cgroupText, std::optional<std::string_view> parentCgroupText) {
    const auto own = applicationUnit(cgroupText);
    if (!own) return false;
    if (!parentCgroupText) return true;
    const auto parent = applicationUnit(*parentCgroupText);
    return !parent || parent->path != own->path;
}

std::string applicationIdentity(pid_t pid, IdentityScope scope) {
    if (pid <= 0) return {};
    if (const auto cgroup = readCgroup(pid)) {
        if (auto id = applicationIdFromCgroup(*cgroup)) {
            if (scope == IdentityScope::wholeUnit) return *id;
            const auto parent = parentProcessId(pid);
            const auto parentCgroup = parent && *parent > 0 ? readCgroup(*parent) : std::nullopt;
            std::optional<std::string_view> parentText;
            if (parentCgroup) parentText = *parentCgroup;
            if (leadsApplicationUnit(*cgroup, parentText)) return *id;
        }
    }
    if (auto path = processExecutablePath(pid)) return baseName(std::move(*path));
    return {};
}

pid_t responsibleProcessId(pid_t pid) {
    const auto executable = processExecutablePath(pid);
    if (!executable) return pid;
    pid_t current = pid;
    for (int step = 0; step < kMaximumAncestorSteps; ++step) {
        const auto parent = parentProcessId(current);
        if (!parent || *parent <= 1 || *parent == current) break;
        if (processExecutablePath(*parent) != executable) break;
        current = *parent;
    }
    return current;
}

bool processBelongsToApplication(pid_t pid, std::string_view application) {
    if (pid <= 0 || application.empty()) return false;
    // The application may be named by its listed identifier ("net.kovidgoyal.kitty", as a hook
    // reports a terminal) while the process goes by its Linux identity ("kitty"), as the
    // foreground check compares them.
    const auto listed = listedApplicationIdentifier(application);
    const auto matches = [&](pid_t process) {
        const auto identity = applicationIdentity(process);
        return !identity.empty() && (identity == application || listedApplicationIdentifier(identity) == listed);
    };
    if (matches(pid)) return true;
    const auto responsible = responsibleProcessId(pid);
    return responsible != pid && matches(responsible);
}

}  // namespace quorvin::support
