#include "app/terminals/AgentHostLocator.h"

#include "app/support/XdgPaths.h"
#include "app/terminals/ApplicationBundle.h"
#include "app/terminals/CodeSignatureChecker.h"

#include <QProcess>

#include <climits>
#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace quorvin::terminals {

namespace {

constexpr const char* kDesktopBundleIdentifier = "com.openai.codex";
constexpr const char* kDesktopBundleName = "ChatGPT.app";
constexpr const char* kDesktopExecutableName = "ChatGPT";
constexpr const char* kCursorBundleIdentifier = "com.todesktop.230313mzl4w4u92";
constexpr const char* kCursorBundleName = "Cursor.app";
constexpr std::string_view kCursorExecutableSuffix = "/Cursor.app/Contents/MacOS/Cursor";
constexpr std::string_view kAnyBundleCursorSuffix = ".app/Contents/MacOS/Cursor";

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return path;
    return buffer;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

AgentHostLocator AgentHostLocator::production(FindOriginalExecutable find, ValidatedExecutablePath validate,
                                              CheckDesktopApp checkDesktop) {
    AgentHostLocator locator;
    locator.home = support::homeDirectory();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) locator.environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    locator.systemBinDirectories = {"/opt/homebrew/bin", "/usr/local/bin"};
    locator.systemApplications = "/Applications";
    locator.registeredApps = &AgentHostLocator::registeredApplications;
    locator.signedDesktop = &AgentHostLocator::isSignedDesktopClient;
    locator.findOriginalExecutable = std::move(find);
    locator.validatedExecutablePath = std::move(validate);
    locator.checkDesktopApp = std::move(checkDesktop);
    return locator;
}

AgentHostLocator::Result AgentHostLocator::locateCursorApplication() {
    // Cursor needs neither the executable search nor the desktop client's check.
    return production({}, {}, {}).locate(AgentConnectionTool::cursor);
}

std::variant<pid_t, std::string> AgentHostLocator::openApplication(const std::string& bundlePath) {
    const auto bundle = ApplicationBundle::open(bundlePath);
    if (!bundle || !bundle->executablePath || !ApplicationBundle::isExecutableFile(*bundle->executablePath)) {
        return std::string("无法打开应用。");
    }
    qint64 processID = 0;
    if (!QProcess::startDetached(QString::fromStdString(*bundle->executablePath), {}, QString::fromStdString(bundlePath),
                                 &processID)) {
        return std::string("无法打开应用。");
    }
    return static_cast<pid_t>(processID);
}

std::vector<std::string> AgentHostLocator::registeredApplications(const std::string&) {
    return {};
}

bool AgentHostLocator::isSignedDesktopClient(const std::string& bundlePath) {
    return CodeSignatureChecker::system()->isSignedDesktopClient(bundlePath);
}

AgentHostLocator::Result AgentHostLocator::locate(AgentConnectionTool tool,
                                                  const std::optional<std::string>& explicitExecutable) const {
    switch (tool) {
    case AgentConnectionTool::codexCLI: return locateExecutable(tool, "codex", explicitExecutable);
    case AgentConnectionTool::claudeCLI: return locateExecutable(tool, "claude", explicitExecutable);
    case AgentConnectionTool::codexDesktop:
    case AgentConnectionTool::cursor: return locateApplication(tool);
    }
    return Issue::missing(tool);
}

AgentHostLocator::Result AgentHostLocator::locateExecutable(AgentConnectionTool tool, const std::string& name,
                                                            const std::optional<std::string>& explicitExecutable) const {
    if (!explicitExecutable) {
        const auto found = findOriginalExecutable
                               ? findOriginalExecutable(name, std::nullopt, home, environment, systemBinDirectories)
                               : std::nullopt;
        if (found) return *found;
        return Issue::missing(tool);
    }
    if (lastComponent(*explicitExecutable) == name && validatedExecutablePath &&
        validatedExecutablePath(*explicitExecutable, home)) {
        return *explicitExecutable;
    }
    return Issue::missing(tool);
}

AgentHostLocator::Result AgentHostLocator::locateApplication(AgentConnectionTool tool) const {
    const bool desktop = tool == AgentConnectionTool::codexDesktop;
    const std::string identifier = desktop ? kDesktopBundleIdentifier : kCursorBundleIdentifier;
    const std::string bundleName = desktop ? kDesktopBundleName : kCursorBundleName;

    std::vector<std::string> candidates = registeredApps ? registeredApps(identifier) : std::vector<std::string>{};
    candidates.push_back(systemApplications + "/" + bundleName);
    candidates.push_back(home + "/Applications/" + bundleName);

    std::optional<Issue> pending;
    for (const auto& candidate : candidates) {
        const auto bundle = ApplicationBundle::open(candidate);
        if (!bundle || bundle->identifier != identifier || !bundle->executablePath ||
            !ApplicationBundle::isExecutableFile(*bundle->executablePath)) {
            continue;
        }
        if (desktop) {
            const bool usable = lastComponent(*bundle->executablePath) == kDesktopExecutableName &&
                                (!checkDesktopApp || !checkDesktopApp(candidate));
            if (!usable) {
                pending = Issue{IssueKind::incompatibleDesktop, std::nullopt};
                continue;
            }
            if (resolved(candidate) == trustedDesktopApplication) return candidate;
            if (signedDesktop && signedDesktop(candidate)) return candidate;
            pending = Issue{IssueKind::unverifiedDesktop, std::nullopt};
            continue;
        }
        const auto executable = resolved(*bundle->executablePath);
        if (executable.ends_with(kCursorExecutableSuffix)) return candidate;
        pending = Issue{executable.ends_with(kAnyBundleCursorSuffix) ? IssueKind::renamedCursor
                                                                     : IssueKind::incompatibleDesktop,
                        std::nullopt};
    }
    if (pending) return *pending;
    return Issue::missing(tool);
}

}  // namespace quorvin::terminals
