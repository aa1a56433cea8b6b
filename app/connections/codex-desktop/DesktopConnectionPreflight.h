#pragma once
// Read-only answers about the desktop connection: whether the installed plugin, the desktop
// application and the hook program's reports are usable, each as the first problem's sentence
// (nothing when all is well), and the size bound of the hook log.
#include "app/activity/DesktopExperimentEvent.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvin::connections {

class DesktopPluginInstaller;

struct DesktopConnectionPreflight {
    std::optional<std::string> issue;
    bool updateAvailable = false;

    DesktopConnectionPreflight(const DesktopPluginInstaller& installer,
                               const std::optional<std::filesystem::path>& desktopApplication);
};

// The first problem of an installed plugin folder's hooks, program and scripts, or nullopt.
std::optional<std::string> validateDesktopPlugin(const std::filesystem::path& pluginDirectory);

// Whether the desktop application folder (the "…/ChatGPT.app" layout) is one the system can
// serve: its client executable and one embedded command-line tool must be executable.
std::optional<std::string> checkDesktopApp(const std::optional<std::filesystem::path>& application);

// True when the application lies elsewhere than "/Applications/ChatGPT.app", identifies itself as
// "com.openai.codex" and passes checkDesktopApp.
bool isRelocatedDesktopApp(const std::filesystem::path& application);

// The sentence for a hook program that cannot recognise the client's worker processes.
std::optional<std::string> desktopWorkerIssue(const std::vector<activity::DesktopExperimentEvent>& events,
                                              bool healthy, const std::set<std::int32_t>& liveHostPIDs,
                                              double nowMs);

// Moves a regular log file larger than `limit` bytes to "<path>.previous", replacing an earlier
// regular copy. Throws std::filesystem::filesystem_error.
void rotateLogIfNeeded(const std::filesystem::path& path, std::uintmax_t limit);

// "velmoraine-hook-events.log" in the per-user temporary folder; nullopt without one.
std::optional<std::filesystem::path> hookEventLogPath();
inline constexpr std::uintmax_t kHookEventLogLimit = 1048576;

}  // namespace quorvin::connections
