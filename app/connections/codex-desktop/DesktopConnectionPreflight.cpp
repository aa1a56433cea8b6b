/*
 * Judges whether the desktop plugin connection is usable, reducing each check to the sentence of
 * the first problem met, with nullopt meaning none was found. The constructor chains the checks
 * from the plugin folder through a due update to the application, and stops at the first that
 * yields an issue. The folder and application checks look at the disk afresh on each call, while
 * the worker check judges only the events, process ids and time passed in. Log rotation stands
 * apart from this chain and throws its failures instead of returning a sentence.
 */
#include "app/connections/codex-desktop/DesktopConnectionPreflight.h"

#include "app/connections/codex-desktop/DesktopPluginInstaller.h"
#include "app/language/FailureText.h"
#include "app/support/BoundedRead.h"
#include "app/support/JsonNesting.h"
#include "app/support/XdgPaths.h"
#include "app/terminals/ApplicationBundle.h"

#include <cerrno>
#include <cmath>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvin::connections {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaximumHooksBytes = 65535;
// A list of exactly 4095 events is still judged; 4096 is reported as an unreadable journal.
constexpr std::size_t kMaximumWorkerEvents = 4095;
// Compared literally, with the variable unexpanded; the quotes and the trailing space belong to
// the match, so a command that ends right after the closing quote is not taken as this form.
constexpr const char* kCurrentCommandPrefix = "\"${PLUGIN_ROOT}/scripts/DesktopHook\" ";
constexpr const char* kPluginEvents[] = {"SessionStart", "UserPromptSubmit", "PermissionRequest", "Stop",
                                         "Interrupt",    "SessionEnd",       "PreToolUse"};
constexpr const char* kLegacyScripts[] = {"desktop-experiment-hook.mjs", "desktop-hook-probe.mjs"};
constexpr const char* kEmbeddedTools[] = {"Contents/Resources/codex",
                                          "Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex"};
constexpr const char* kTrustedApplication = "/Applications/ChatGPT.app";
constexpr const char* kDesktopBundleIdentifier = "com.openai.codex";

const std::string kNoConfiguration = "未找到有效桌面插件配置 · 请重新安装桌面连接插件";
const std::string kBadCommand = "桌面插件命令格式无法验证 · 请检查桌面连接插件";
const std::string kNoProgram = "桌面连接组件缺失或无法执行 · 请检查桌面连接插件";
const std::string kNoNodePrefix = "桌面 Node 不可用：";
const std::string kNoNodeSuffix = " · 请检查旧版桌面连接插件";
const std::string kNoScript = "桌面插件脚本缺失 · 请检查桌面连接插件";
const std::string kNoApplication = "未找到 Codex 桌面应用；请先安装到“应用程序”文件夹。";
const std::string kIncompatibleApplication = "当前桌面应用版本暂不兼容，请更新 Quorvin。无需重复安装或信任插件。";
const std::string kUpdateAvailable = "连接插件需要更新。更新后请刷新桌面客户端中的插件，按客户端提示确认。";
const std::string kJournalUnreadable = "桌面连接记录暂时无法读取，请重新打开 Quorvin；无需重新信任插件。";
const std::string kUnknownWorker = "无法识别当前桌面应用的工作进程，请更新 Quorvin。无需重复安装或信任插件。";

// Follows symbolic links, so a link to an executable passes. The regular-file test is needed
// because X_OK on a directory only means it may be searched.
bool isExecutable(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> validateDesktopPlugin(const fs::path& pluginDirectory) {
    const auto read = support::readFileBounded((pluginDirectory / "hooks/hooks.json").string(),
                                               {.maximumBytes = kMaximumHooksBytes, .refuseSymlink = false});
    // A missing, oversized or unreadable file ends in the same sentence as one with the wrong JSON
    // shape.
    if (!read) return kNoConfiguration;
    const auto document = support::parseBoundedJson<nlohmann::json>(*read.contents);
    if (!document.is_object()) return kNoConfiguration;
    const auto hooks = document.find("hooks");
    if (hooks == document.end() || !hooks->is_object()) return kNoConfiguration;

    bool sawEarlierCommand = false;
    for (const char* event : kPluginEvents) {
        const auto* command = firstHookCommand(*hooks, event);
        if (command == nullptr) return kBadCommand;
        // get_ref throws on a value that is not a string, so this relies on firstHookCommand
        // returning only string values or null.
        const auto& text = command->get_ref<const std::string&>();
        if (text.starts_with(kCurrentCommandPrefix)) {
            const auto program = pluginDirectory / "scripts/DesktopHook";
            struct stat status {};
            // lstat does not follow links, so a symbolic link in the program's place is refused
            // even when its target is executable.
            if (::lstat(program.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
                ::access(program.c_str(), X_OK) != 0) {
                return kNoProgram;
            }
            continue;
        }
        // Any other command must begin with a quoted path, which is checked as the Node
        // executable. Events are judged one by one, so a single hooks file may mix both forms.
        const auto node = parseLeadingQuotedPath(text);
        if (!node) return kBadCommand;
        if (!isExecutable(*node)) return kNoNodePrefix + *node + kNoNodeSuffix;
        sawEarlierCommand = true;
    }
    // The scripts matter only if at least one event used the earlier form; then both must be
    // readable, though not executable.
    if (sawEarlierCommand) {
        for (const char* script : kLegacyScripts) {
            if (::access((pluginDirectory / "scripts" / script).c_str(), R_OK) != 0) return kNoScript;
        }
    }
    return std::nullopt;
}

std::optional<std::string> checkDesktopApp(const std::optional<fs::path>& application) {
    struct stat status {};
    // Testing the optional first keeps the dereference valid. Nothing at the path means "not
    // found"; a path that exists but lacks a needed executable is reported as incompatible.
    if (!application || ::stat(application->c_str(), &status) != 0) return kNoApplication;
    if (!isExecutable(*application / "Contents/MacOS/ChatGPT")) return kIncompatibleApplication;
    for (const char* tool : kEmbeddedTools) {
        if (isExecutable(*application / tool)) return std::nullopt;
    }
    return kIncompatibleApplication;
}

bool isRelocatedDesktopApp(const fs::path& application) {
    // The comparison is purely textual: "/Applications/./ChatGPT.app/" normalises to
    // "/Applications/ChatGPT.app/" and then loses its slash, so it counts as the standard place.
    // Links are not resolved. The size test keeps "/" from becoming empty.
    auto standard = application.lexically_normal().string();
    while (standard.size() > 1 && standard.ends_with('/')) standard.pop_back();
    if (standard == kTrustedApplication) return false;
    const auto bundle = terminals::ApplicationBundle::open(application.string());
    return bundle && bundle->identifier == kDesktopBundleIdentifier && !checkDesktopApp(application);
}

DesktopConnectionPreflight::DesktopConnectionPreflight(const DesktopPluginInstaller& installer,
                                                       const std::optional<fs::path>& desktopApplication) {
    if (auto pluginIssue = validateDesktopPlugin(installer.pluginDirectory())) {
        // A folder that fails validation may merely be outdated, so an available update takes
        // precedence over the specific problem.
        if (installer.helperUpdateAvailable(desktopApplication)) {
            issue = kUpdateAvailable;
            updateAvailable = true;
        } else {
            issue = std::move(pluginIssue);
        }
        return;
    }
    try {
        // This check can throw; the handler turns the exception into a sentence and leaves
        // updateAvailable false.
        if (installer.needsUpdate(desktopApplication)) {
            issue = kUpdateAvailable;
            updateAvailable = true;
            return;
        }
    } catch (const std::exception& error) {
        // A file system's or the JSON reader's message, with its full path, is for the log.
        issue = language::describeFailure(error, "DesktopConnection");
        return;
    }
    issue = checkDesktopApp(desktopApplication);
}

std::optional<std::string> desktopWorkerIssue(const std::vector<activity::DesktopExperimentEvent>& events,
                                              bool healthy, const std::set<std::int32_t>& liveHostPIDs,
                                              double nowMs) {
    if (!healthy || events.size() > kMaximumWorkerEvents) return kJournalUnreadable;
    std::map<std::int32_t, const activity::DesktopExperimentEvent*> newest;
    for (const auto& event : events) {
        // With no live hosts every event is skipped, and the result is nullopt.
        if (!event.hostPid || liveHostPIDs.empty() || !liveHostPIDs.contains(*event.hostPid)) continue;
        // Drops NaN, negative and future times; with nowMs at 1000, an event at 1001 cannot become
        // the newest.
        if (!std::isfinite(event.observedAt) || event.observedAt < 0 || event.observedAt > nowMs) continue;
        const bool candidate = event.origin == activity::kDesktopCandidateOrigin;
        const bool unrecognised = event.origin == activity::kUnknownOrigin && event.reason &&
                                  (*event.reason == "unsupported_desktop_layout" ||
                                   *event.reason == "desktop_host_mismatch");
        if (!candidate && !unrecognised) continue;
        // A new pid starts with a null pointer, so its first event is kept; on equal times the
        // earlier list entry stays. If pid 7 was unrecognised at 100 and a candidate at 200, the
        // candidate wins and no issue arises; in the reverse order the issue is reported. The
        // pointers refer into events, which outlives the map.
        auto& kept = newest[*event.hostPid];
        if (kept == nullptr || event.observedAt > kept->observedAt) kept = &event;
    }
    for (const auto& [pid, event] : newest) {
        // One live host whose newest report is unrecognised is enough, whatever the others say.
        if (event->origin == activity::kUnknownOrigin) return kUnknownWorker;
    }
    return std::nullopt;
}

void rotateLogIfNeeded(const fs::path& path, std::uintmax_t limit) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return;
        throwFileSystemError(errno, "cannot read attributes", path);
    }
    // A file of exactly the limit stays, as does anything that is not a regular file.
    if (!S_ISREG(status.st_mode) || static_cast<std::uintmax_t>(status.st_size) <= limit) return;
    fs::path rotated = path;
    // Appends to the whole name instead of replacing the extension: "a.log" becomes
    // "a.log.previous".
    rotated += ".previous";
    struct stat previous {};
    if (::lstat(rotated.c_str(), &previous) == 0) {
        // A folder or link holding the rotated name is left alone, and the log then stays where it
        // is.
        if (!S_ISREG(previous.st_mode)) return;
        if (::unlink(rotated.c_str()) != 0) throwFileSystemError(errno, "cannot remove", rotated);
    } else if (errno != ENOENT) {
        throwFileSystemError(errno, "cannot read attributes", rotated);
    }
    // Source and target share a folder, so this is a plain rename without copying; a process that
    // still has the log open keeps writing to the renamed file.
    if (::rename(path.c_str(), rotated.c_str()) != 0) throwFileSystemError(errno, "cannot move", path);
}

std::optional<fs::path> hookEventLogPath() {
    const auto folder = support::temporaryDirectory();
    if (!folder) return std::nullopt;
    return fs::path(*folder) / "velmoraine-hook-events.log";
}

}  // namespace quorvin::connections
