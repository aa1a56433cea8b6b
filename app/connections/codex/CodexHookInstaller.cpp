/*
 * Takes the earlier release's command out of the user's Codex hook file and then neutralises the
 * script that command ran. The hook file is read once, filtered in memory, and written only if an
 * entry was really removed and the file still matches what was read. Any exception on the way
 * leaves the script untouched, because the script comes second.
 */
#include "app/connections/codex/CodexHookInstaller.h"

#include "app/connections/common/FileChecks.h"
#include "app/connections/common/JsonTextEdit.h"

#include "app/connections/common/ToolConfigurationFile.h"
#include "app/connections/common/UsersFileFault.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace quorvin::connections {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using Kind = CodexHookInstaller::Failure::Kind;

namespace {

// The backup is for its owner alone, while the script has to stay executable.
constexpr mode_t kBackupMode = 0600;
constexpr mode_t kScriptMode = 0755;

// The hooks without the legacy entries; `removed` tells whether any went. Throws Failure when the
// shape is not the one Codex documents.
Json withoutLegacyEntries(const Json& hooks, const std::string& legacyCommand, bool& removed) {
    // Works on a copy, so a malformed group met late throws before anything has been changed.
    // `removed` is only ever set to true; the caller has to start it at false.
    Json kept = Json::object();
    for (const auto& [event, groups] : hooks.items()) {
        if (!isArrayOfObjects(groups)) throw CodexHookInstaller::Failure(Kind::invalidConfiguration);
        Json keptGroups = Json::array();
        for (const auto& group : groups) {
            const auto entries = group.find("hooks");
            if (entries == group.end() || !isArrayOfObjects(*entries))
                throw CodexHookInstaller::Failure(Kind::invalidConfiguration);
            Json keptEntries = Json::array();
            for (const auto& entry : *entries) {
                const auto command = entry.find("command");
                // Only an exact match of the whole command counts. A command with anything added
                // to it is taken for the user's own and kept.
                const bool legacy = command != entry.end() && command->is_string() && *command == legacyCommand;
                if (!legacy) keptEntries.push_back(entry);
            }
            if (keptEntries.size() == entries->size()) {
                keptGroups.push_back(group);
                continue;
            }
            removed = true;
            // A group whose entries were all ours goes as a whole, including its other keys, since
            // it has nothing left to run.
            if (keptEntries.empty()) continue;
            // Copying the group first keeps its other keys; only the list of entries is exchanged.
            Json changed = group;
            changed["hooks"] = std::move(keptEntries);
            keptGroups.push_back(std::move(changed));
        }
        // An event list goes only when it was our entries that emptied it; the user's own empty
        // list stays as written.
        if (!keptGroups.empty() || groups.empty()) kept[event] = std::move(keptGroups);
    }
    return kept;
}

}  // namespace

const char* CodexHookInstaller::Failure::what() const noexcept {
    switch (m_kind) {
    case Kind::invalidConfiguration: return "旧 Codex Hook 配置无法安全解析，未覆盖；请重试清理。";
    case Kind::changedConfiguration: return "Codex Hook 配置同时被其他程序修改，已保留，请重试清理。";
    }
    // Reached only for a value outside the enumeration; the function is noexcept and must still
    // return a valid string.
    return "";
}

CodexHookInstaller::CodexHookInstaller(const fs::path& homeDirectory, const fs::path& applicationSupportDirectory)
    : codexDirectory(homeDirectory / ".codex"), supportDirectory(applicationSupportDirectory / "CodexHooks") {}

void CodexHookInstaller::removeLegacyHooks() const {
    const auto file = ToolConfigurationFile::read(hookFilePath());
    if (file.exists()) {
        // Checked on the raw text, before the parser builds a document from it.
        if (isNestedTooDeeply(file.bytes())) throw Failure(Kind::invalidConfiguration);
        Json document = parseUsersJson(hookFilePath(), file.bytes());
        if (!document.is_object()) throw Failure(Kind::invalidConfiguration);
        const auto hooks = document.find("hooks");
        // A file without "hooks" is valid and simply has nothing to remove; a "hooks" of another
        // type is refused.
        if (hooks != document.end() && !hooks->is_object()) throw Failure(Kind::invalidConfiguration);
        bool removed = false;
        Json kept = withoutLegacyEntries(hooks != document.end() ? *hooks : Json::object(), legacyCommand(), removed);
        // Without a legacy entry there is neither a backup nor a write, so repeated runs leave the
        // file as it is.
        if (removed) {
            file.backUpOnce(backupPath(), kBackupMode);
            if (beforeHookFileWrite) beforeHookFileWrite();
            // Checked as late as possible, after the backup and the test hook, so that a change
            // made by another program since the read is kept instead of overwritten.
            if (!file.unchangedOnDisk()) throw Failure(Kind::changedConfiguration);
            document["hooks"] = std::move(kept);
            file.replace(editedJsonText(file.bytes(), document));
        }
    }

    // No script is created where none exists. An existing one is overwritten rather than deleted,
    // so whatever still runs that path gets an empty JSON object.
    if (!existsFollowingLinks(scriptPath())) return;
    try {
        if (readOwnFile(scriptPath()) == kNeutralScript) return;
    } catch (const fs::filesystem_error&) {
        // Unreadable or odd: replace it all the same.
    }
    writeOwnFile(scriptPath(), kNeutralScript, kScriptMode);
}

}  // namespace quorvin::connections
