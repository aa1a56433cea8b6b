#include "app/support/XdgPaths.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvin::support {
namespace {

std::optional<std::string> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::string(value);
}

bool isPrivateFolder(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
}

}  // namespace

std::string joinPath(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    if (base.back() == '/') return base + name;
    return base + "/" + name;
}

std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

std::string dataHome() {
    return absoluteVariable("XDG_DATA_HOME").value_or(joinPath(homeDirectory(), ".local/share"));
}

std::string configHome() {
    return absoluteVariable("XDG_CONFIG_HOME").value_or(joinPath(homeDirectory(), ".config"));
}

std::string cacheHome() {
    return absoluteVariable("XDG_CACHE_HOME").value_or(joinPath(homeDirectory(), ".cache"));
}

std::vector<std::string> searchPathEntries(std::string_view list) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto end = std::min(list.find(':', start), list.size());
        if (end > start) entries.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

std::string applicationSupportDirectory() { return joinPath(dataHome(), "Velmoraine"); }

bool ensurePrivateDirectory(const std::string& path) {
    if (path.empty()) return false;
    // Parents first, with ordinary permissions (they may be shared folders like ~/.local).
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    // Dotfile managers (GNU Stow) keep a whole folder elsewhere behind a link of the user's own: the
    // link stays, and what is checked and tightened is the folder it leads to. A link someone else
    // made is never followed.
    if (S_ISLNK(info.st_mode) && (info.st_uid != ::geteuid() || ::stat(path.c_str(), &info) != 0)) return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    if ((info.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

std::optional<std::string> temporaryDirectory() {
    if (const auto runtime = absoluteVariable("XDG_RUNTIME_DIR"); runtime && isPrivateFolder(*runtime))
        return runtime;
    const std::string fallback = "/tmp/quorvin-" + std::to_string(::geteuid());
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    // Someone else may have made the folder first in the shared /tmp: accept only our own,
    // private, real folder.
    if (!isPrivateFolder(fallback)) return std::nullopt;
    return fallback;
}

}  // namespace quorvin::support
