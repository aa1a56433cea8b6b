#include "app/connections/claude-code/ClaudeCodeHookInstaller.h"

#include "app/connections/common/JsonTextEdit.h"

#include "app/connections/common/FileChecks.h"
#include "app/connections/common/MoveItemsAside.h"
#include "app/connections/common/ShellQuote.h"
#include "app/connections/common/ToolConfigurationFile.h"
#include "app/connections/common/UsersFileFault.h"
#include "app/support/Sha256.h"
#include "app/support/XdgPaths.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvin::connections {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using Kind = ClaudeCodeHookInstaller::InstallerError::Kind;

namespace {

constexpr mode_t kRecordMode = 0600;
constexpr mode_t kScriptMode = 0755;
constexpr std::size_t kMaximumHelperBytes = 64u << 20;
constexpr std::string_view kBearerPrefix = "Authorization=Bearer ";
constexpr std::size_t kTokenLength = 64;

// "env" as an object of strings; anything else counts as empty.
std::map<std::string, std::string> stringEnvironment(const Json& settings) {
    std::map<std::string, std::string> env;
    const auto found = settings.find("env");
    if (found == settings.end() || !found->is_object()) return env;
    for (const auto& [key, value] : found->items()) {
        if (!value.is_string()) return {};
        env[key] = value.get<std::string>();
    }
    return env;
}

// The hook entries of a group when "hooks" is an array of objects; empty otherwise.
Json groupEntries(const Json& group) {
    const auto found = group.find("hooks");
    if (found == group.end() || !isArrayOfObjects(*found)) return Json::array();
    return *found;
}

bool entryRuns(const Json& entry, std::string_view command) {
    const auto found = entry.find("command");
    return found != entry.end() && found->is_string() && found->get_ref<const std::string&>() == command;
}

bool eventHolds(const Json& settings, std::string_view event, std::string_view command) {
    const auto hooks = settings.find("hooks");
    if (hooks == settings.end() || !hooks->is_object()) return false;
    const auto groups = hooks->find(std::string(event));
    if (groups == hooks->end() || !isArrayOfObjects(*groups)) return false;
    for (const auto& group : *groups) {
        for (const auto& entry : groupEntries(group))
            if (entryRuns(entry, command)) return true;
    }
    return false;
}

// The settings file as the first installation found it (its backup): its bytes, or nullopt when
// there was no file (or no readable backup, which is treated the same: nothing of the user's to
// give back byte for byte).
std::optional<std::string> bytesBeforeInstallation(const fs::path& backup) {
    try {
        if (!fs::exists(fs::symlink_status(backup))) return std::nullopt;
        return bytesBeforeConnection(readOwnFile(backup));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The environment keys a connection added, as its record lists them. A record that is not a JSON
// array of texts is damaged: guessing would either leave our values behind or take out the user's.
std::set<std::string> ownedKeys(const fs::path& record) {
    const std::string bytes = readOwnFile(record);
    const Json listed = isNestedTooDeeply(bytes) ? Json() : Json::parse(bytes, nullptr, false);
    if (!listed.is_array() || !std::all_of(listed.begin(), listed.end(), [](const Json& key) { return key.is_string(); }))
        throw UsersFileFault::damagedRecord(record);
    std::set<std::string> keys;
    for (const auto& key : listed) keys.insert(key.get<std::string>());
    return keys;
}

// Those bytes as a document; an empty object when there were none or they are not an object.
Json documentBefore(const std::optional<std::string>& bytes) {
    if (!bytes || isNestedTooDeeply(*bytes)) return Json::object();
    Json parsed = Json::parse(*bytes, nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

bool groupHolds(const Json& group, const std::string& command) {
    const auto entries = groupEntries(group);
    return std::any_of(entries.begin(), entries.end(), [&](const Json& entry) { return entryRuns(entry, command); });
}

Json ownGroup(std::string_view event, const std::string& command) {
    return Json{{"hooks", Json::array({Json{{"type", "command"},
                                            {"command", command},
                                            {"timeout", ClaudeCodeHookInstaller::kHookTimeoutSeconds},
                                            {"async", event != "PreToolUse"}}})}};
}

std::string describe(Kind kind, const std::string& key) {
    switch (kind) {
    case Kind::telemetryConflict: {
        std::string text(ClaudeCodeHookInstaller::InstallerError::kTelemetryConflictFormat);
        return text.replace(text.find("%@"), 2, key);
    }
    case Kind::missingBundledScript: return "应用缺少 Claude Code Hook 安装文件。";
    case Kind::missingCmuxBridge: return "应用缺少终端连接文件。";
    case Kind::invalidSettingsFile: return "现有 ~/.claude/settings.json 无法解析；为避免覆盖，Quorvin 没有修改它。";
    case Kind::changedSettingsFile:
        return "~/.claude/settings.json 刚被其他程序修改；为避免覆盖，Quorvin 没有修改它，请重试。";
    }
    return {};
}

}  // namespace

ClaudeCodeHookInstaller::InstallerError::InstallerError(Kind kind, std::string key)
    : m_kind(kind), m_key(std::move(key)), m_description(describe(m_kind, m_key)) {}

ClaudeCodeHookInstaller::ClaudeCodeHookInstaller(const Bundle& bundle, std::string telemetryToken)
    : claudeDirectory(fs::path(support::homeDirectory()) / ".claude"),
      supportDirectory(fs::path(support::applicationSupportDirectory()) / "ClaudeCodeHooks"),
      m_telemetryToken(std::move(telemetryToken)) {
    // The token becomes part of a header list ("key=value,…"): only its own plain form may enter.
    if (m_telemetryToken.size() != kTokenLength || !support::isLowercaseHex(m_telemetryToken))
        throw language::SentenceError("授权密钥无效，未修改 Claude Code 配置。");
    bundledScript = bundle.resourcesDirectory / "scripts" / "velmoraine-claude-event.sh";
    bundledEventPoster = bundle.helpersDirectory / "claude-event-post";
    if (!isReadableFile(bundledScript) || !isExecutableFile(bundledEventPoster))
        throw InstallerError(Kind::missingBundledScript);
    const fs::path bridge = bundle.resourcesDirectory / "scripts" / "velmoraine-cmux-bridge.pl";
    if (!isReadableFile(bridge)) throw InstallerError(Kind::missingCmuxBridge);
    bundledCmuxBridge = bridge;
    m_environment = {
        {"CLAUDE_CODE_ENABLE_TELEMETRY", "1"},
        {"OTEL_METRICS_EXPORTER", "none"},
        {"OTEL_LOGS_EXPORTER", "otlp"},
        {"OTEL_EXPORTER_OTLP_LOGS_PROTOCOL", "http/json"},
        {"OTEL_EXPORTER_OTLP_LOGS_ENDPOINT", "http://127.0.0.1:4318/v1/logs"},
        {"OTEL_LOGS_EXPORT_INTERVAL", "100"},
        {std::string(kTelemetryHeadersKey), std::string(kBearerPrefix) + m_telemetryToken},
    };
}

std::string ClaudeCodeHookInstaller::hookCommand() const { return singleQuoted(scriptCopyPath().string()); }

std::string ClaudeCodeHookInstaller::legacyHookCommand() const { return "\"" + scriptCopyPath().string() + "\""; }

Json ClaudeCodeHookInstaller::readSettings() const { return parseSettings(ToolConfigurationFile::read(settingsPath())); }

Json ClaudeCodeHookInstaller::parseSettings(const ToolConfigurationFile& file) const {
    if (!file.exists()) return Json::object();
    if (isNestedTooDeeply(file.bytes())) throw InstallerError(Kind::invalidSettingsFile);
    // Named by the path the user knows, also when it is a link into a dotfiles folder.
    Json settings = parseUsersJson(settingsPath(), file.bytes());
    if (!settings.is_object()) throw InstallerError(Kind::invalidSettingsFile);
    if (const auto env = settings.find("env"); env != settings.end()) {
        if (!env->is_object()) throw InstallerError(Kind::invalidSettingsFile);
        for (const auto& value : *env)
            if (!value.is_string()) throw InstallerError(Kind::invalidSettingsFile);
    }
    if (const auto hooks = settings.find("hooks"); hooks != settings.end()) {
        if (!hooks->is_object()) throw InstallerError(Kind::invalidSettingsFile);
        for (const auto event : hookEvents) {
            const auto groups = hooks->find(std::string(event));
            if (groups == hooks->end()) continue;
            if (!isArrayOfObjects(*groups)) throw InstallerError(Kind::invalidSettingsFile);
            for (const auto& group : *groups) {
                const auto entries = group.find("hooks");
                if (entries == group.end() || !isArrayOfObjects(*entries)) throw InstallerError(Kind::invalidSettingsFile);
            }
        }
    }
    return settings;
}

std::set<std::string> ClaudeCodeHookInstaller::readOwnedEnvironment(const Json& settings) const {
    if (existsAsItem(ownedRecordPath())) return ownedKeys(ownedRecordPath());

    const bool installed = std::any_of(hookEvents.begin(), hookEvents.end(),
                                       [&](std::string_view event) { return containsHook(settings, event); });
    if (!installed) return {};
    // An installation whose record went missing: what the backup lacked is what we added.
    std::optional<std::string> bytes;
    try {
        if (!fs::exists(fs::symlink_status(backupPath()))) return {};
        bytes = bytesBeforeConnection(readOwnFile(backupPath()));
    } catch (const std::exception&) {
        return {};
    }
    std::set<std::string> owned;
    // "There was no file": every value of ours in it now was put there by a connection.
    if (!bytes) {
        for (const auto& entry : m_environment) owned.insert(entry.first);
        return owned;
    }
    Json backup = isNestedTooDeeply(*bytes) ? Json() : Json::parse(*bytes, nullptr, false);
    if (!backup.is_object()) return {};
    const bool backupInstalled = std::any_of(hookEvents.begin(), hookEvents.end(), [&](std::string_view event) {
        return containsHook(backup, event) || eventHolds(backup, event, legacyHookCommand());
    });
    if (backupInstalled) return {};
    const auto backupEnv = stringEnvironment(backup);
    for (const auto& [key, value] : m_environment)
        if (!backupEnv.contains(key)) owned.insert(key);
    return owned;
}

bool ClaudeCodeHookInstaller::containsHook(const Json& settings, std::string_view event) const {
    return eventHolds(settings, event, hookCommand());
}

std::optional<Json> ClaudeCodeHookInstaller::removingOwnHooks(const Json& group) const {
    const std::string current = hookCommand();
    const std::string legacy = legacyHookCommand();
    Json remaining = Json::array();
    for (const auto& entry : groupEntries(group))
        if (!entryRuns(entry, current) && !entryRuns(entry, legacy)) remaining.push_back(entry);
    if (remaining.empty()) return std::nullopt;
    Json kept = group;
    kept["hooks"] = std::move(remaining);
    return kept;
}

bool ClaudeCodeHookInstaller::isOwnTelemetryValue(const std::string& key, const std::string& value) const {
    const auto entry = std::find_if(m_environment.begin(), m_environment.end(),
                                    [&](const auto& pair) { return pair.first == key; });
    if (entry == m_environment.end()) return false;
    if (value == entry->second) return true;
    // A header with an earlier receiver token is still our own entry.
    if (key != kTelemetryHeadersKey || !value.starts_with(kBearerPrefix)) return false;
    const std::string_view token = std::string_view(value).substr(kBearerPrefix.size());
    return token.size() == kTokenLength && support::isLowercaseHex(token);
}

void ClaudeCodeHookInstaller::writeSettings(const ToolConfigurationFile& file, const Json& settings) const {
    if (beforeSettingsWrite) beforeSettingsWrite();
    // Someone (Claude Code itself, an editor) may have saved the file since it was read.
    if (!file.unchangedOnDisk()) throw InstallerError(Kind::changedSettingsFile);
    file.replace(editedJsonText(file.bytes(), settings));
}

void ClaudeCodeHookInstaller::install() const {
    // Claude Code runs the hook by the path written into its settings, which JSON holds only as UTF-8.
    requireUtf8Path(settingsPath(), scriptCopyPath());
    createUsersFolders(claudeDirectory);
    errno = 0;
    if (!support::ensurePrivateDirectory(supportDirectory.string()))
        throw UsersFileFault(UsersFileFault::Access::write, supportDirectory,
                             std::error_code(errno != 0 ? errno : EACCES, std::generic_category()));

    const auto file = ToolConfigurationFile::read(settingsPath());
    Json settings = parseSettings(file);
    const Json original = settings;
    std::set<std::string> owned = readOwnedEnvironment(settings);
    auto env = stringEnvironment(settings);
    for (const auto& [key, value] : m_environment) {
        const auto current = env.find(key);
        if (current == env.end()) {
            owned.insert(key);
        } else if (current->second != value && !(owned.contains(key) && isOwnTelemetryValue(key, current->second))) {
            throw InstallerError(Kind::telemetryConflict, key);
        }
    }

    const std::string script = readOwnFile(bundledScript);
    const std::string poster = readOwnFile(bundledEventPoster, kMaximumHelperBytes);
    std::optional<std::string> bridge;
    if (bundledCmuxBridge) bridge = readOwnFile(*bundledCmuxBridge);

    // Also when there is no file yet: the empty backup then says so, and removal deletes the file
    // again instead of leaving what a later start-up repair would take for the user's.
    file.backUpOnce(backupPath());

    Json envObject = settings.contains("env") ? settings["env"] : Json::object();
    for (const auto& [key, value] : m_environment) envObject[key] = value;
    settings["env"] = std::move(envObject);

    if (bridge) writeOwnFile(bridgeCopyPath(), *bridge, kScriptMode);
    writeOwnFile(posterCopyPath(), poster, kScriptMode);
    writeOwnFile(scriptCopyPath(), script, kScriptMode);

    Json hooks = settings.contains("hooks") ? settings["hooks"] : Json::object();
    const std::string command = hookCommand();
    for (const auto event : hookEvents) {
        const std::string name(event);
        Json groups = hooks.contains(name) ? hooks[name] : Json::array();
        if (containsHook(settings, event)) continue;
        // Entries of an earlier installation in the double-quoted form give way to the quoted one.
        Json kept = Json::array();
        for (const auto& group : groups) {
            if (auto remaining = removingOwnHooks(group)) kept.push_back(std::move(*remaining));
            else if (!groupEntries(group).empty()) continue;
            else kept.push_back(group);
        }
        kept.push_back(ownGroup(event, command));
        hooks[name] = std::move(kept);
        settings["hooks"] = hooks;
    }

    if (settings != original || !file.exists()) writeSettings(file, settings);
    // Only once the values are really in the file are they ours: a record written before a refused
    // write would let a later removal take out values the user set themselves.
    writeOwnFile(ownedRecordPath(), Json(owned).dump(), kRecordMode);
}

void ClaudeCodeHookInstaller::remove() const {
    const auto file = ToolConfigurationFile::read(settingsPath());
    Json settings = parseSettings(file);
    const std::set<std::string> owned = readOwnedEnvironment(settings);
    bool changed = false;

    Json hooks = settings.contains("hooks") && settings["hooks"].is_object() ? settings["hooks"] : Json::object();
    // The file as first found (the backup): what it had stays, even when our entries leave it empty
    // again, and when nothing else changed since, its very bytes come back.
    const auto bytesBefore = bytesBeforeInstallation(backupPath());
    const Json before = documentBefore(bytesBefore);
    const auto hadEvent = [&](const std::string& name) {
        const auto earlier = before.find("hooks");
        return earlier != before.end() && earlier->is_object() && earlier->contains(name);
    };
    const std::string ownCommand = hookCommand();
    const std::string legacyCommand = legacyHookCommand();
    for (const auto event : hookEvents) {
        const std::string name(event);
        if (!hooks.contains(name)) continue;
        const Json& groups = hooks[name];
        Json kept = Json::array();
        if (isArrayOfObjects(groups)) {
            for (const auto& group : groups) {
                // A group of the user's own stays as it is, also one whose list is empty.
                if (!groupHolds(group, ownCommand) && !groupHolds(group, legacyCommand)) kept.push_back(group);
                else if (auto remaining = removingOwnHooks(group)) kept.push_back(std::move(*remaining));
            }
        }
        if (kept != groups) changed = true;
        if (kept.empty() && !hadEvent(name)) hooks.erase(name);
        else hooks[name] = std::move(kept);
    }

    auto env = stringEnvironment(settings);
    for (const auto& [key, value] : m_environment) {
        const auto current = env.find(key);
        if (current != env.end() && owned.contains(key) && isOwnTelemetryValue(key, current->second)) {
            env.erase(current);
            changed = true;
        }
    }

    // Nothing of ours in the file: leave it (and a missing ~/.claude) exactly as it is.
    if (changed) {
        // A "hooks" or "env" left empty goes with our entries unless the file had it before the first
        // installation.
        const auto keepEmpty = [&](const char* key) { return before.contains(key) && settings.contains(key); };
        if (!hooks.empty() || keepEmpty("hooks")) settings["hooks"] = hooks;
        else settings.erase("hooks");
        if (!env.empty() || keepEmpty("env")) settings["env"] = env;
        else settings.erase("env");
        if (settings == before) restoreAsFound(file, bytesBefore);
        else writeSettings(file, settings);
    }

    if (existsAsItem(scriptCopyPath())) writeOwnFile(scriptCopyPath(), kNeutralHookScript, kScriptMode);

    // The backup goes too: the next connection backs up the file as it is then, so keys the user
    // deleted meanwhile are not brought back by a later removal.
    moveItemsAside({supportDirectory / "session-bindings", supportDirectory / "tool-bin", supportDirectory / "events",
                    ownedRecordPath(), bridgeCopyPath(), posterCopyPath(), backupPath()},
                   supportDirectory / "Backups");
}

void ClaudeCodeHookInstaller::restoreAsFound(const ToolConfigurationFile& file, const std::optional<std::string>& bytes) const {
    if (beforeSettingsWrite) beforeSettingsWrite();
    if (!file.unchangedOnDisk()) throw InstallerError(Kind::changedSettingsFile);
    if (bytes) file.replace(*bytes);
    else file.erase();
}

bool ClaudeCodeHookInstaller::hasInstallation() const noexcept {
    try {
        if (!isExecutableFile(scriptCopyPath())) return false;
        const Json settings = readSettings();
        return std::all_of(presenceEvents.begin(), presenceEvents.end(), [&](std::string_view event) {
            return containsHook(settings, event) || eventHolds(settings, event, legacyHookCommand());
        });
    } catch (...) {
        return false;
    }
}

bool ClaudeCodeHookInstaller::isConfigured() const noexcept {
    try {
        if (!isExecutableFile(scriptCopyPath()) || !isExecutableFile(posterCopyPath())) return false;
        if (bundledCmuxBridge && !isReadableFile(bridgeCopyPath())) return false;
        const Json settings = readSettings();
        if (!std::all_of(hookEvents.begin(), hookEvents.end(),
                         [&](std::string_view event) { return containsHook(settings, event); }))
            return false;
        const auto env = stringEnvironment(settings);
        return std::all_of(m_environment.begin(), m_environment.end(), [&](const auto& entry) {
            const auto current = env.find(entry.first);
            return current != env.end() && current->second == entry.second;
        });
    } catch (...) {
        return false;
    }
}

}  // namespace quorvin::connections
