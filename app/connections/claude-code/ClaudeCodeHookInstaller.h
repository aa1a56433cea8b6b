#pragma once
// Connects the Claude Code command-line agent by editing ~/.claude/settings.json: the hook script
// runs for eight hook events and reports each to the hook-event receiver, and seven environment
// entries make Claude Code export its log records to the local telemetry receiver with the
// receiver token. Only Quorvin's own entries are ever added or taken out; an entry the user set to
// another value, a file of unexpected shape or a file changed meanwhile is refused.
#include "app/language/FailureText.h"

#include <array>
#include <exception>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvin::connections {

class ToolConfigurationFile;

class ClaudeCodeHookInstaller {
public:
    class InstallerError : public std::exception, public language::OwnSentence {
    public:
        enum class Kind { telemetryConflict, missingBundledScript, missingCmuxBridge, invalidSettingsFile, changedSettingsFile };
        // The conflict sentence with "%@" for the key, as the English string table holds it.
        static constexpr std::string_view kTelemetryConflictFormat =
            "Claude Code 已配置 %@；为避免覆盖现有 OpenTelemetry，Quorvin 没有修改它。";

        explicit InstallerError(Kind kind, std::string key = {});
        Kind kind() const { return m_kind; }
        const std::string& key() const { return m_key; }  // the conflicting environment key
        // The sentence the user sees (Simplified Chinese, translated by the caller).
        const char* what() const noexcept override { return m_description.c_str(); }

    private:
        Kind m_kind;
        std::string m_key;
        std::string m_description;
    };

    // Where the application's shipped files are: share/quorvin and libexec/quorvin.
    struct Bundle {
        std::filesystem::path resourcesDirectory;
        std::filesystem::path helpersDirectory;
    };

    static constexpr std::array<std::string_view, 8> hookEvents{
        "SessionStart", "UserPromptSubmit", "PermissionRequest", "Stop",
        "SessionEnd",   "PreToolUse",       "PostToolUse",       "PostToolUseFailure"};
    static constexpr std::array<std::string_view, 5> presenceEvents{"SessionStart", "UserPromptSubmit",
                                                                    "PermissionRequest", "Stop", "SessionEnd"};
    static constexpr std::string_view kTelemetryHeadersKey = "OTEL_EXPORTER_OTLP_LOGS_HEADERS";
    static constexpr int kHookTimeoutSeconds = 3;
    // Written over the hook script copy on removal, in case a running Claude Code still calls it.
    static constexpr std::string_view kNeutralHookScript = "#!/bin/sh\n/bin/echo '{}'\n";

    // Looks up the shipped hook script, event poster and cmux bridge. Throws InstallerError
    // (missingBundledScript, missingCmuxBridge). `telemetryToken` is the 64-hex-digit secret the
    // telemetry receiver requires (support::telemetryToken(), never the hook receivers' token: Claude
    // Code sends it to whatever endpoint its settings name). Home and support folders are read from
    // the environment now.
    ClaudeCodeHookInstaller(const Bundle& bundle, std::string telemetryToken);

    std::filesystem::path claudeDirectory;   // ~/.claude
    std::filesystem::path supportDirectory;  // <application support>/ClaudeCodeHooks
    std::filesystem::path bundledScript;
    std::optional<std::filesystem::path> bundledCmuxBridge;
    std::filesystem::path bundledEventPoster;

    std::filesystem::path settingsPath() const { return claudeDirectory / "settings.json"; }
    std::filesystem::path backupPath() const { return claudeDirectory / "settings.json.velmoraine-backup"; }
    std::filesystem::path ownedRecordPath() const { return supportDirectory / "owned-environment.json"; }
    std::filesystem::path scriptCopyPath() const { return supportDirectory / "velmoraine-claude-event.sh"; }
    std::filesystem::path bridgeCopyPath() const { return supportDirectory / "velmoraine-cmux-bridge.pl"; }
    std::filesystem::path posterCopyPath() const { return supportDirectory / "claude-event-post"; }

    // The seven environment entries: the six that route Claude Code's log export to
    // http://127.0.0.1:4318/v1/logs as OTLP JSON, and the receiver token header.
    const std::vector<std::pair<std::string, std::string>>& telemetryEnvironment() const { return m_environment; }

    // The script copy's path in single quotes: how Claude Code's shell gets it and how our own
    // entries are recognised. The double-quoted form of earlier installations is recognised as ours
    // when removing and replaced when installing.
    std::string hookCommand() const;
    std::string legacyHookCommand() const;

    // The settings document; an empty object when the file does not exist. Throws UsersFileFault
    // when the file cannot be read or is not JSON, or InstallerError(invalidSettingsFile) for an
    // unexpected shape.
    nlohmann::json readSettings() const;
    std::set<std::string> readOwnedEnvironment(const nlohmann::json& settings) const;
    bool containsHook(const nlohmann::json& settings, std::string_view event) const;
    // The group without our hook entries (either command form); nullopt when none is left.
    std::optional<nlohmann::json> removingOwnHooks(const nlohmann::json& group) const;

    // Called right before the guarded settings write; a test plays another program here.
    std::function<void()> beforeSettingsWrite;

    void install() const;
    void remove() const;
    bool hasInstallation() const noexcept;
    bool isConfigured() const noexcept;

private:
    nlohmann::json parseSettings(const ToolConfigurationFile& file) const;
    bool isOwnTelemetryValue(const std::string& key, const std::string& value) const;
    void writeSettings(const ToolConfigurationFile& file, const nlohmann::json& settings) const;
    // Gives the file back as the first installation found it: those bytes, or no file at all.
    void restoreAsFound(const ToolConfigurationFile& file, const std::optional<std::string>& bytes) const;

    std::string m_telemetryToken;
    std::vector<std::pair<std::string, std::string>> m_environment;
};

}  // namespace quorvin::connections
