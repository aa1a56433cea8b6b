#pragma once
// Finds the user's own copy of an AI tool: the `codex` and `claude` executables, the Codex desktop
// client and the Cursor application, or says why no usable copy was found. A plain value whose
// file-system and platform lookups are fields, so its rules run against any folders.
#include "app/terminals/AgentConnectionTool.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace quorvin::terminals {

class AgentHostLocator {
public:
    enum class IssueKind { missing, incompatibleDesktop, unverifiedDesktop, renamedCursor };
    struct Issue {
        IssueKind kind = IssueKind::missing;
        std::optional<AgentConnectionTool> tool;  // the tool, for `missing` only
        static Issue missing(AgentConnectionTool tool) { return {IssueKind::missing, tool}; }
        friend bool operator==(const Issue&, const Issue&) = default;
    };
    // The executable's, program's or bundle's path, or why there is none.
    using Result = std::variant<std::string, Issue>;
    using Environment = std::map<std::string, std::string>;

    // The search for a tool's own executable and the check of one executable path, owned by the
    // Codex shell connection and handed in by whoever builds the locator.
    using FindOriginalExecutable = std::function<std::optional<std::string>(
        const std::string& name, const std::optional<std::string>& preferredPath, const std::string& home,
        const Environment& environment, const std::vector<std::string>& extraDirectories)>;
    using ValidatedExecutablePath =
        std::function<std::optional<std::string>(const std::string& path, const std::string& home)>;
    // The desktop client's usability check: nullopt when usable, else the issue text.
    using CheckDesktopApp = std::function<std::optional<std::string>(const std::optional<std::string>& bundlePath)>;
    // The programs of the applications the desktop has registered for a bundle identifier.
    using RegisteredApps = std::function<std::vector<std::string>(const std::string& bundleIdentifier,
                                                                  const std::string& home, const Environment& environment)>;

    std::string home;
    Environment environment;
    std::vector<std::string> systemBinDirectories;
    std::string systemApplications;
    RegisteredApps registeredApps;
    std::function<bool(const std::string& bundlePath)> signedDesktop;
    FindOriginalExecutable findOriginalExecutable;
    ValidatedExecutablePath validatedExecutablePath;
    CheckDesktopApp checkDesktopApp;
    // The one place a desktop client is trusted without a signature check.
    std::string trustedDesktopApplication = "/Applications/ChatGPT.app";
    // Where Cursor's packages put its program, tried after the registered applications.
    std::vector<std::string> cursorPackagePrograms;

    // This user's home and environment, "/opt/homebrew/bin" and "/usr/local/bin", "/Applications",
    // the desktop entries as registered applications, Cursor's package places and the system
    // signature checker.
    static AgentHostLocator production(FindOriginalExecutable find, ValidatedExecutablePath validate,
                                       CheckDesktopApp checkDesktop);

    // The explicit executable applies to codexCLI and claudeCLI only and is never searched past.
    // Cursor is its program: from its desktop entries, its package places, then an AppImage
    // named "Cursor*.AppImage" in ~/Applications, ~/.local/bin or ~/Downloads.
    Result locate(AgentConnectionTool tool, const std::optional<std::string>& explicitExecutable = std::nullopt) const;

    // Cursor located by a production locator, for the guide's "open Cursor" button.
    static Result locateCursorApplication();
    // Starts a located application detached from Quorvin (a program itself, a bundle its main
    // executable); its process id, or the reason it could not be started.
    static std::variant<pid_t, std::string> openApplication(const std::string& path);

    // The programs of the desktop entries that register the application: for Cursor each
    // "cursor.desktop" or entry with StartupWMClass "Cursor" in the data folders' "applications"
    // (the user's first), its Exec program found in PATH when not absolute. The Codex desktop client
    // has no Linux build, so nothing registers it.
    static std::vector<std::string> registeredApplications(const std::string& bundleIdentifier, const std::string& home,
                                                           const Environment& environment);
    static bool isSignedDesktopClient(const std::string& bundlePath);

private:
    Result locateExecutable(AgentConnectionTool tool, const std::string& name,
                            const std::optional<std::string>& explicitExecutable) const;
    Result locateDesktopClient() const;
    Result locateCursor() const;
};

}  // namespace quorvin::terminals
