/*
 * Turns a choice of AI tool into a path that can be run or opened, or into the reason there is
 * none. locate picks a search by tool: the two command-line tools go through function fields
 * handed in by the builder, while the Codex desktop client and Cursor each build an ordered list
 * of candidates and return the first that passes their checks. production fills the fields with
 * this user's environment and the real lookups, and must run before locate has anything useful to
 * search. openApplication then takes such a path and starts it as a separate process.
 */
#include "app/terminals/AgentHostLocator.h"

#include "app/support/BoundedRead.h"
#include "app/support/DesktopEntry.h"
#include "app/support/ProcessTable.h"
#include "app/support/XdgPaths.h"
#include "app/terminals/ApplicationBundle.h"
#include "app/terminals/CodeSignatureChecker.h"

#include <QProcess>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// POSIX leaves this declaration to the program. It stands outside the namespace so that it names
// the C library's variable and not a new one.
extern char** environ;

namespace quorvin::terminals {

namespace {

constexpr const char* kDesktopBundleIdentifier = "com.openai.codex";
constexpr const char* kDesktopBundleName = "ChatGPT.app";
constexpr const char* kDesktopExecutableName = "ChatGPT";
// Serves here only as the key that registeredApplications compares; Cursor is found as a program,
// so no bundle with this identifier is opened.
constexpr const char* kCursorBundleIdentifier = "com.todesktop.230313mzl4w4u92";
constexpr const char* kCursorDesktopEntry = "cursor.desktop";
constexpr const char* kCursorWindowClass = "Cursor";
// Where Cursor's own packages put its program.
constexpr std::array<const char*, 3> kCursorPackagePrograms{"/usr/share/cursor/cursor", "/opt/Cursor/cursor",
                                                            "/opt/cursor/cursor"};
// Where a downloaded Cursor AppImage is kept, relative to the home folder, in search order.
constexpr std::array<const char*, 3> kAppImageFolders{"Applications", ".local/bin", "Downloads"};
constexpr std::size_t kDesktopEntryMaxBytes = 256 * 1024;

// Follows links to the real path. A path that cannot be resolved, for example because nothing
// exists there, comes back unchanged, so callers can compare the result without a separate failure
// case.
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return path;
    return buffer;
}

// "/usr/bin/codex" gives "codex", a text without a slash gives itself, and a path ending in a
// slash gives an empty text.
std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string lowercase(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which the bytes of a UTF-8 file name can be where char is signed.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A variable that is set but empty is returned as an empty text, distinct from nullopt for one
// that is not set.
std::optional<std::string> variable(const AgentHostLocator::Environment& environment, const char* name) {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
}

// The names of a folder's entries that pass `keep`, sorted; an unreadable folder has none.
std::vector<std::string> folderNames(const std::string& folder, const std::function<bool(const std::string&)>& keep) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code forms keep a missing or unreadable folder from throwing. If reading fails
    // halfway, the loop ends and the names gathered so far are still returned.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        auto name = entry->path().filename().string();
        if (keep(name)) names.push_back(std::move(name));
    }
    // Directory order is unspecified; sorting makes the choice between several matches the same on
    // each run.
    std::ranges::sort(names);
    return names;
}

// An Exec program as the desktop starts it: an absolute path as it stands, a bare name from PATH.
std::optional<std::string> execProgramPath(const std::string& program, const AgentHostLocator::Environment& environment) {
    // Not checked for existence here: locateCursor tests each candidate before it uses it.
    if (program.starts_with('/')) return program;
    // A relative path with a slash, such as "bin/cursor", would depend on the working directory,
    // so it is refused.
    if (program.find('/') != std::string::npos) return std::nullopt;
    for (const auto& directory : support::searchPathEntries(variable(environment, "PATH").value_or(""))) {
        const auto candidate = directory + "/" + program;
        // Relative PATH entries are passed over for the same reason, and the search goes on to
        // later folders when the file is absent or not executable.
        if (directory.starts_with('/') && ApplicationBundle::isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

bool isAppImageName(const std::string& name) { return lowercase(name).ends_with(".appimage"); }

// An AppImage file, or a program inside a mounted one (the runtime mounts it at "<tmp>/.mount_*").
bool isAppImageLayout(const std::string& path) {
    return isAppImageName(lastComponent(path)) || path.find("/.mount_") != std::string::npos;
}

// Cursor's program in a layout whose processes Cursor's hook relay recognises, or an AppImage.
bool isCursorProgram(const std::string& path) {
    // Both the given path and its target are tested, since either may carry the telling name: a
    // link "~/.local/bin/cursor" may lead to "Cursor-1.9.3.AppImage", and a link named like an
    // AppImage may lead to a file named otherwise.
    const auto target = resolved(path);
    return support::isCursorExecutablePath(target) || isAppImageLayout(path) || isAppImageLayout(target);
}

}  // namespace

// Any of the three functions may be empty. locate tests each before calling it: without the first
// two no command-line tool is found, and without the third the desktop client's usability check is
// skipped.
AgentHostLocator AgentHostLocator::production(FindOriginalExecutable find, ValidatedExecutablePath validate,
                                              CheckDesktopApp checkDesktop) {
    AgentHostLocator locator;
    locator.home = support::homeDirectory();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        // Splits at the first equals sign, so "A=b=c" becomes "A" with the value "b=c". Entries
        // without one are dropped, and emplace keeps the first of two entries with the same name.
        if (equals != std::string::npos) locator.environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    locator.systemBinDirectories = {"/opt/homebrew/bin", "/usr/local/bin"};
    locator.systemApplications = "/Applications";
    locator.registeredApps = &AgentHostLocator::registeredApplications;
    locator.signedDesktop = &AgentHostLocator::isSignedDesktopClient;
    locator.findOriginalExecutable = std::move(find);
    locator.validatedExecutablePath = std::move(validate);
    locator.checkDesktopApp = std::move(checkDesktop);
    locator.cursorPackagePrograms.assign(kCursorPackagePrograms.begin(), kCursorPackagePrograms.end());
    return locator;
}

AgentHostLocator::Result AgentHostLocator::locateCursorApplication() {
    // Cursor needs neither the executable search nor the desktop client's check.
    return production({}, {}, {}).locate(AgentConnectionTool::cursor);
}

// Failures share one text, so callers can show it but cannot tell from it what went wrong.
std::variant<pid_t, std::string> AgentHostLocator::openApplication(const std::string& path) {
    std::string program = path;
    std::string workingDirectory = support::homeDirectory();
    std::error_code error;
    // With the error_code form a path that cannot be examined counts as no folder and then fails
    // the executable check below. A bundle starts with its own folder as working directory, a
    // plain program with the home folder.
    if (std::filesystem::is_directory(path, error)) {
        const auto bundle = ApplicationBundle::open(path);
        if (!bundle || !bundle->executablePath) return std::string("无法打开应用。");
        program = *bundle->executablePath;
        workingDirectory = path;
    }
    if (!ApplicationBundle::isExecutableFile(program)) return std::string("无法打开应用。");
    qint64 processID = 0;
    // startDetached lets the application outlive this process. The process id is written only on
    // success, which is why it is read after the test.
    if (!QProcess::startDetached(QString::fromStdString(program), {}, QString::fromStdString(workingDirectory),
                                 &processID)) {
        return std::string("无法打开应用。");
    }
    return static_cast<pid_t>(processID);
}

std::vector<std::string> AgentHostLocator::registeredApplications(const std::string& bundleIdentifier,
                                                                  const std::string& home,
                                                                  const Environment& environment) {
    std::vector<std::string> programs;
    // No other identifier has entries to look for, so the desktop client's search gets an empty
    // list from here and goes on with its fixed folders.
    if (bundleIdentifier != kCursorBundleIdentifier) return programs;
    const auto folders =
        support::applicationFolders(home, variable(environment, "XDG_DATA_HOME"), variable(environment, "XDG_DATA_DIRS"));
    for (const auto& folder : folders) {
        // The list is sorted by name, and the stable partition below keeps that order among the
        // entries it moves behind "cursor.desktop".
        auto names = folderNames(folder, [](const std::string& name) { return name.ends_with(".desktop"); });
        // Cursor's own entry first; its URL handler and renamed copies after it.
        std::ranges::stable_partition(names, [](const std::string& name) { return name == kCursorDesktopEntry; });
        for (const auto& name : names) {
            const auto text = support::readFileBounded(folder + "/" + name, {kDesktopEntryMaxBytes, false});
            if (!text) continue;
            const auto entry = support::desktopEntryGroup(*text.contents);
            if (entry.value("Hidden") == "true") continue;  // the user deleted it
            // An entry under another file name must prove itself by its window class:
            // "my-cursor.desktop" with StartupWMClass "Cursor" is taken, the same file without
            // that class is not.
            if (name != kCursorDesktopEntry && entry.value("StartupWMClass") != kCursorWindowClass) continue;
            const auto program = support::execProgram(entry.value("Exec"));
            if (!program) continue;
            // Programs are added in folder order and not checked for duplicates; a repeated one
            // costs only a second test, as locateCursor stops at the first that fits.
            if (auto path = execProgramPath(*program, environment)) programs.push_back(std::move(*path));
        }
    }
    return programs;
}

bool AgentHostLocator::isSignedDesktopClient(const std::string& bundlePath) {
    return CodeSignatureChecker::system()->isSignedDesktopClient(bundlePath);
}

AgentHostLocator::Result AgentHostLocator::locate(AgentConnectionTool tool,
                                                  const std::optional<std::string>& explicitExecutable) const {
    switch (tool) {
    case AgentConnectionTool::codexCLI: return locateExecutable(tool, "codex", explicitExecutable);
    case AgentConnectionTool::claudeCLI: return locateExecutable(tool, "claude", explicitExecutable);
    case AgentConnectionTool::codexDesktop: return locateDesktopClient();
    case AgentConnectionTool::cursor: return locateCursor();
    }
    // Reached only for a value outside the enumeration; the switch has no default so that the
    // compiler can warn when a new tool is not handled.
    return Issue::missing(tool);
}

AgentHostLocator::Result AgentHostLocator::locateExecutable(AgentConnectionTool tool, const std::string& name,
                                                            const std::optional<std::string>& explicitExecutable) const {
    // An explicit path closes off the search: if it fails the test below, the tool is reported
    // missing even when another copy could be found.
    if (!explicitExecutable) {
        const auto found = findOriginalExecutable
                               ? findOriginalExecutable(name, std::nullopt, home, environment, systemBinDirectories)
                               : std::nullopt;
        if (found) return *found;
        return Issue::missing(tool);
    }
    // The file name must match exactly, so "/opt/codex-old" is refused for "codex" before the
    // validator is asked. On success the caller's own spelling of the path is returned, not the
    // validator's result.
    if (lastComponent(*explicitExecutable) == name && validatedExecutablePath &&
        validatedExecutablePath(*explicitExecutable, home)) {
        return *explicitExecutable;
    }
    return Issue::missing(tool);
}

// Registered copies come first, then the system folder, then the user's. The first bundle to pass
// identity, usability and signature checks wins.
AgentHostLocator::Result AgentHostLocator::locateDesktopClient() const {
    std::vector<std::string> candidates =
        registeredApps ? registeredApps(kDesktopBundleIdentifier, home, environment) : std::vector<std::string>{};
    candidates.push_back(systemApplications + "/" + kDesktopBundleName);
    candidates.push_back(home + "/Applications/" + kDesktopBundleName);

    // Holds the reason of the last copy turned down. If the system copy is unverified and the
    // user's copy is incompatible, the answer is incompatibleDesktop; a later copy that passes
    // discards the reason altogether.
    std::optional<Issue> pending;
    for (const auto& candidate : candidates) {
        const auto bundle = ApplicationBundle::open(candidate);
        // A folder that is not this client, or has no runnable executable, leaves no reason
        // behind, so if nothing else is found the result is a plain "missing".
        if (!bundle || bundle->identifier != kDesktopBundleIdentifier || !bundle->executablePath ||
            !ApplicationBundle::isExecutableFile(*bundle->executablePath)) {
            continue;
        }
        // checkDesktopApp returns a text when something is wrong, hence the negation: an empty
        // optional means usable.
        const bool usable = lastComponent(*bundle->executablePath) == kDesktopExecutableName &&
                            (!checkDesktopApp || !checkDesktopApp(candidate));
        if (!usable) {
            pending = Issue{IssueKind::incompatibleDesktop, std::nullopt};
            continue;
        }
        // Compared after following links, so a link elsewhere that leads to this place also skips
        // the signature check, while a link at this place that leads elsewhere does not.
        if (resolved(candidate) == trustedDesktopApplication) return candidate;
        if (signedDesktop && signedDesktop(candidate)) return candidate;
        pending = Issue{IssueKind::unverifiedDesktop, std::nullopt};
    }
    if (pending) return *pending;
    return Issue::missing(AgentConnectionTool::codexDesktop);
}

// Candidates are gathered first and tested afterwards, so their order alone decides: registered
// programs, package places, then AppImages folder by folder. A newer AppImage in Downloads
// therefore loses to an older one in Applications.
AgentHostLocator::Result AgentHostLocator::locateCursor() const {
    std::vector<std::string> candidates =
        registeredApps ? registeredApps(kCursorBundleIdentifier, home, environment) : std::vector<std::string>{};
    candidates.insert(candidates.end(), cursorPackagePrograms.begin(), cursorPackagePrograms.end());
    for (const char* folder : kAppImageFolders) {
        const auto path = support::joinPath(home, folder);
        auto names = folderNames(path, [](const std::string& name) {
            // Letter case is ignored on both ends of the name, so "cursor-1.9.3.appimage" matches
            // as well as "Cursor-1.9.3.AppImage".
            return lowercase(name).starts_with("cursor") && isAppImageName(name);
        });
        // Newest version first: "Cursor-1.10.0" before "Cursor-1.9.3".
        std::ranges::sort(names, [](const std::string& a, const std::string& b) {
            return ::strverscmp(a.c_str(), b.c_str()) > 0;
        });
        for (const auto& name : names) candidates.push_back(path + "/" + name);
    }

    // Files that cannot be run are passed over; a runnable program in a layout Cursor's hook relay
    // would not recognise cannot be connected, which is what the incompatible-version texts say.
    bool foundOther = false;
    for (const auto& candidate : candidates) {
        if (!ApplicationBundle::isExecutableFile(candidate)) continue;
        if (isCursorProgram(candidate)) return candidate;
        // Only remembered, not returned, because a later candidate may still have a recognised
        // layout.
        foundOther = true;
    }
    if (foundOther) return Issue{IssueKind::incompatibleDesktop, std::nullopt};
    return Issue::missing(AgentConnectionTool::cursor);
}

}  // namespace quorvin::terminals
