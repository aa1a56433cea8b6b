#include "app/support/ApplicationIdentity.h"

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

std::string unescapeUnitName(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 4) == "\\x2d") {
            result.push_back('-');
            i += 3;
        } else {
            result.push_back(text[i]);
        }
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
    if (unit.substr(0, 5) == "snap.") {
        const auto parts = split(unit, '.');
        if (parts.size() >= 3 && !parts[1].empty()) return std::string(parts[1]);
        return std::nullopt;
    }
    if (unit.substr(0, 4) != "app-") return std::nullopt;
    std::vector<std::string_view> parts;
    if (endsWith(unit, ".scope")) {
        parts = split(unit.substr(0, unit.size() - 6), '-');
        if (parts.size() < 3) return std::nullopt;  // "app", the id and the random part at least
        parts.pop_back();
    } else if (endsWith(unit, ".service")) {
        auto name = unit.substr(0, unit.size() - 8);
        name = name.substr(0, name.find('@'));
        parts = split(name, '-');
        if (parts.size() < 2) return std::nullopt;
    } else {
        return std::nullopt;
    }
    auto id = unescapeUnitName(parts.back());
    if (endsWith(id, ".desktop")) id.resize(id.size() - 8);
    if (id.empty()) return std::nullopt;
    return id;
}

std::string baseName(std::string path) {
    constexpr std::string_view kDeleted = " (deleted)";
    if (endsWith(path, kDeleted)) path.resize(path.size() - kDeleted.size());
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> applicationIdFromCgroup(std::string_view cgroupText) {
    // Prefer the unified hierarchy ("0::/...") and fall back to the first line with a path.
    std::string_view chosen;
    for (const auto line : split(cgroupText, '\n')) {
        if (line.empty()) continue;
        const auto secondColon = line.find(':', line.find(':') + 1);
        if (secondColon == std::string_view::npos) continue;
        if (line.substr(0, 3) == "0::" || chosen.empty()) chosen = line.substr(secondColon + 1);
        if (line.substr(0, 3) == "0::") break;
    }
    // The innermost application unit wins; units below it (sub-scopes of a service) are skipped.
    const auto components = split(chosen, '/');
    for (auto it = components.rbegin(); it != components.rend(); ++it) {
        if (auto id = applicationIdFromUnit(*it)) return id;
    }
    return std::nullopt;
}

std::string applicationIdentity(pid_t pid) {
    if (pid <= 0) return {};
    if (const auto cgroup = readCgroup(pid)) {
        if (auto id = applicationIdFromCgroup(*cgroup)) return *id;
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

}  // namespace quorvin::support
