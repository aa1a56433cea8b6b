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
    // The executable's or bundle's path, or why there is none.
    using Result = std::variant<std::string, Issue>;

    // The search for a tool's own executable and the check of one executable path, owned by the
    // Codex shell connection and handed in by whoever builds the locator.
    using FindOriginalExecutable = std::function<std::optional<std::string>(
        const std::string& name, const std::optional<std::string>& preferredPath, const std::string& home,
        const std::map<std::string, std::string>& environment, const std::vector<std::string>& extraDirectories)>;
    using ValidatedExecutablePath =
        std::function<std::optional<std::string>(const std::string& path, const std::string& home)>;
    // The desktop client's usability check: nullopt when usable, else the issue text.
    using CheckDesktopApp = std::function<std::optional<std::string>(const std::optional<std::string>& bundlePath)>;

    std::string home;
    std::map<std::string, std::string> environment;
    std::vector<std::string> systemBinDirectories;
    std::string systemApplications;
    std::function<std::vector<std::string>(const std::string& bundleIdentifier)> registeredApps;
    std::function<bool(const std::string& bundlePath)> signedDesktop;
    FindOriginalExecutable findOriginalExecutable;
    ValidatedExecutablePath validatedExecutablePath;
    CheckDesktopApp checkDesktopApp;
    // The one place a desktop client is trusted without a signature check.
    std::string trustedDesktopApplication = "/Applications/ChatGPT.app";

    // This user's home and environment, "/opt/homebrew/bin" and "/usr/local/bin", "/Applications",
    // no registered applications (Linux keeps no bundle registry) and the system signature checker.
    static AgentHostLocator production(FindOriginalExecutable find, ValidatedExecutablePath validate,
                                       CheckDesktopApp checkDesktop);

    // The explicit executable applies to codexCLI and claudeCLI only and is never searched past.
    Result locate(AgentConnectionTool tool, const std::optional<std::string>& explicitExecutable = std::nullopt) const;

    // Cursor located by a production locator, for the guide's "open Cursor" button.
    static Result locateCursorApplication();
    // Starts the bundle's main executable detached from Quorvin; its process id, or the reason
    // it could not be started.
    static std::variant<pid_t, std::string> openApplication(const std::string& bundlePath);

    static std::vector<std::string> registeredApplications(const std::string& bundleIdentifier);
    static bool isSignedDesktopClient(const std::string& bundlePath);

private:
    Result locateExecutable(AgentConnectionTool tool, const std::string& name,
                            const std::optional<std::string>& explicitExecutable) const;
    Result locateApplication(AgentConnectionTool tool) const;
};

}  // namespace quorvin::terminals
