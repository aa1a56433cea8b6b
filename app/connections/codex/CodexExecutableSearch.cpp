// The search for the user's own codex and claude executables, shared with the host locator.
#include "app/connections/codex/CodexShellConnector.h"

#include "app/connections/codex/TextLines.h"
#include "app/support/XdgPaths.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvin::connections {
namespace fs = std::filesystem;

namespace {

// Per-user tool folders, relative to the home directory, in search order.
constexpr std::string_view kHomeToolDirectories[] = {".local/bin",        ".npm-global/bin", ".volta/bin",
                                                     "Library/pnpm",      ".local/share/pnpm", ".bun/bin"};

// Follows symbolic links to the final target. When that fails, for instance because nothing exists
// at the path, the text comes back unchanged, so callers can compare results without handling
// errors.
std::string resolvedOrSame(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return path;
    return buffer;
}

// The bin folder of every Node version nvm installed, newest version first. A program started from
// the desktop has no NVM_BIN, yet npm under nvm puts codex and claude there.
std::vector<std::string> nvmNodeBinDirectories(const fs::path& home) {
    // A missing nvm folder sets the error code and yields the end iterator, so the loop does not
    // run and the result is empty rather than an exception.
    std::vector<std::string> versions;
    std::error_code error;
    for (fs::directory_iterator entry(home / ".nvm/versions/node", error), end; !error && entry != end;
         entry.increment(error)) {
        versions.push_back(entry->path().filename().string());
    }
    // strverscmp compares runs of digits as numbers, so v20.3.1 comes before v9.11.0; plain text
    // order would put v9.11.0 first.
    std::ranges::sort(versions, [](const std::string& a, const std::string& b) {
        return ::strverscmp(a.c_str(), b.c_str()) > 0;
    });
    std::vector<std::string> directories;
    for (const auto& version : versions) directories.push_back((home / ".nvm/versions/node" / version / "bin").string());
    return directories;
}

}  // namespace

// Answers with the path as given, not its resolved target, so a symbolic link that is later
// pointed elsewhere is still followed. Any failed check gives nullopt.
std::optional<std::string> CodexShellConnector::validatedExecutable(const std::string& path, const fs::path& home,
                                                                    const Environment& environment) {
    if (!path.starts_with('/')) return std::nullopt;
    // Line feed and NUL, and anything else a snippet line or the record could not carry.
    if (!isSingleLineText(path)) return std::nullopt;
    if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
    // The application's own launcher must not pass as the user's codex, or the search would hand
    // the launcher back as the original. Both sides are resolved first, so a link to the launcher
    // is caught too.
    const std::string launcher = (connectionDirectory(home, environment) / "velmoraine-codex").string();
    const std::string resolved = resolvedOrSame(path);
    if (resolved == resolvedOrSame(launcher)) return std::nullopt;
    struct stat info {};
    // access also succeeds for a directory that may be entered, so the target has to be a regular
    // file as well.
    if (::stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return path;
}

// Uses the environment of the running process to locate the launcher's folder.
std::optional<std::string> CodexShellConnector::validatedExecutable(const std::string& path, const fs::path& home) {
    return validatedExecutable(path, home, processEnvironment());
}

// Collects candidates in order of preference and returns the first that validatedExecutable
// accepts. An unusable preferred path therefore does not end the search, and a folder listed twice
// costs only a repeated check.
std::optional<std::string> CodexShellConnector::findOriginalExecutable(const std::string& name,
                                                                       const std::optional<std::string>& preferredPath,
                                                                       const fs::path& home,
                                                                       const Environment& environment,
                                                                       const std::vector<std::string>& extraDirectories) {
    // The pointer refers into the caller's map, and null means the variable is not set; a variable
    // set to empty text still gives a pointer.
    auto lookup = [&environment](const char* key) -> const std::string* {
        const auto found = environment.find(key);
        return found == environment.end() ? nullptr : &found->second;
    };
    std::vector<std::string> candidates;
    if (preferredPath) candidates.push_back(*preferredPath);
    if (name == "codex") {
        if (const auto* original = lookup("VELMORAINE_ORIGINAL_CODEX")) candidates.push_back(*original);
    }

    std::vector<std::string> directories;
    // This assigns the whole list, so it has to come before the folders appended below. PATH
    // entries thus win over the guessed locations.
    if (const auto* path = lookup("PATH")) directories = support::searchPathEntries(*path);
    for (const auto relative : kHomeToolDirectories) directories.push_back((home / relative).string());
    if (const auto* prefix = lookup("npm_config_prefix")) directories.push_back(*prefix + "/bin");
    if (const auto* nvm = lookup("NVM_BIN")) directories.push_back(*nvm);
    if (const auto* pnpm = lookup("PNPM_HOME")) directories.push_back(*pnpm);
    directories.insert(directories.end(), extraDirectories.begin(), extraDirectories.end());
    const auto nvm = nvmNodeBinDirectories(home);
    directories.insert(directories.end(), nvm.begin(), nvm.end());

    for (const auto& directory : directories) {
        // Relative folders, such as "." in PATH, would depend on the current directory and are
        // left out.
        if (directory.starts_with('/')) candidates.push_back(directory + "/" + name);
    }
    // Tried last, after every folder, and for claude only.
    if (name == "claude") candidates.push_back((home / ".claude/local/claude").string());

    for (const auto& candidate : candidates) {
        if (auto accepted = validatedExecutable(candidate, home, environment)) return accepted;
    }
    return std::nullopt;
}

}  // namespace quorvin::connections
