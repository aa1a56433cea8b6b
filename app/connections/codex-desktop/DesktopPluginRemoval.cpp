// The removal of the desktop connection: out of the client, out of the catalogue, out of place.
#include "app/connections/common/MoveItemsAside.h"
#include "app/connections/codex-desktop/DesktopPluginInstaller.h"
#include "app/connections/common/FileChecks.h"
#include "app/connections/common/UsersFileFault.h"
#include "app/language/Localize.h"
#include "app/support/Uuid.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvin::connections {

namespace fs = std::filesystem;

namespace {

// Where a refusal is thrown tells how far the removal got. kR1 to kR3 come before the first client
// command, kR6 and kR7 from judging the client's list, and kR4 after the client was told to remove
// the plugin but still lists it. kR5 comes after the client step and before the catalogue is
// touched, so the entry and the folder are still in place for another try.
const std::string kR1 = "插件目录格式不兼容；连接已停止，未删除其他插件。";
const std::string kR2 = "同名插件来源不匹配，未删除；请在客户端确认。";
const std::string kR3 = "插件源目录归属无法确认，未删除。";
const std::string kR4 = "客户端仍报告插件已安装；请在客户端移除后重试。";
const std::string kR5 = "插件目录刚被其他程序修改，请重试移除。";
const std::string kR6 = "无法确认客户端插件状态；请在客户端移除后重试。";
const std::string kR7 = "客户端中的同名插件不是此连接的来源，未卸载。";

using SetupError = DesktopPluginInstaller::SetupError;

// The catalogue's bytes; its existence was tested following links, so a link is read through.
std::string readWhole(const fs::path& path) {
    std::error_code error;
    // Resolves every link to the real path before reading. A target that has gone by now is
    // reported as a read fault on the path the caller named, not on the link's target.
    const auto canonical = fs::canonical(path, error);
    if (error) throw UsersFileFault(UsersFileFault::Access::read, path, error);
    return DesktopPluginInstaller::readRegularFile(canonical);
}

}  // namespace

// True only when the id, the source kind "local" and the path all match. The path is compared as
// text, so another spelling of the same folder, such as one through a link, counts as foreign.
// Missing or wrongly typed members give false, not an exception.
bool isOwnClientEntry(const nlohmann::json& entry, const std::string& pluginId, const fs::path& pluginDirectory) {
    if (!entry.is_object()) return false;
    const auto id = entry.find("pluginId");
    const auto source = entry.find("source");
    if (id == entry.end() || !id->is_string() || *id != pluginId) return false;
    if (source == entry.end() || !source->is_object()) return false;
    const auto kind = source->find("source");
    const auto path = source->find("path");
    return kind != source->end() && kind->is_string() && *kind == "local" && path != source->end() &&
           path->is_string() && *path == pluginDirectory.string();
}

// Returns false when no entry carries the id and true when exactly one does and it is ours. All
// else throws, so an unreadable answer is never taken for "not installed".
bool clientListReportsInstalled(const std::string& output, const std::string& pluginId,
                                const fs::path& pluginDirectory) {
    nlohmann::json list;
    try {
        list = parseJsonText(output);
    } catch (const nlohmann::json::parse_error& error) {
        const auto where = whereJsonBreaks(output, error);
        throw SetupError(language::composeText("无法读取 Codex 客户端的插件列表：第 %lld 行第 %lld 列不是有效的 JSON。",
                                               {std::to_string(where.line), std::to_string(where.column)}));
    }
    if (!list.is_object()) throw SetupError(kR6);
    const auto installed = list.find("installed");
    if (installed == list.end() || !installed->is_array()) throw SetupError(kR6);
    std::size_t matches = 0;
    // Checks the whole array before judging an entry: a list holding our entry and the number 5 is
    // refused with kR6, whatever their order.
    for (const auto& entry : *installed) {
        if (!entry.is_object()) throw SetupError(kR6);
    }
    for (const auto& entry : *installed) {
        const auto id = entry.find("pluginId");
        // Entries without a text id are passed over, not refused.
        if (id == entry.end() || !id->is_string() || *id != pluginId) continue;
        ++matches;
        if (matches > 1 || !isOwnClientEntry(entry, pluginId, pluginDirectory)) throw SetupError(kR7);
    }
    return matches == 1;
}

// The command is taken by value, so the coroutine keeps its own copy across each co_await. The
// installer itself is reached through this and must outlive the task.
QCoro::Task<void> DesktopPluginInstaller::remove(ClientCommand runningClientCommand) const {
    // 1. The catalogue as found.
    const auto catalogueFile = this->catalogueFile();
    // Used when there is no catalogue file; a catalogue's own name replaces it. The name becomes
    // the part of the plugin id after "@" and the --marketplace argument.
    std::string marketplace = "personal";
    std::optional<std::string> bytesAsFound;
    std::optional<nlohmann::json> catalogue;
    if (existsFollowingLinks(catalogueFile)) {
        catalogue = readJSONObject(catalogueFile);
        // The exact bytes are kept beside the parsed form, because the later comparison, the
        // backup and the fresh-catalogue test all work on the text.
        bytesAsFound = readWhole(catalogueFile);
        if (!isAcceptableCatalogue(*catalogue)) throw SetupError(kR1);
        marketplace = (*catalogue)["name"].get<std::string>();
        // No entry of the name is fine, so a removal that stopped after the catalogue step can be
        // run again.
        std::size_t sameName = 0;
        for (const auto& entry : (*catalogue)["plugins"]) {
            if (!isSameNameEntry(entry)) continue;
            if (++sameName > 1 || !isOwnCatalogueEntry(entry)) throw SetupError(kR2);
        }
    }

    // 2. The plugin folder must be ours.
    const auto plugin = pluginDirectory();
    if (existsFollowingLinks(plugin)) {
        struct stat status {};
        // The existence test above follows links, so a linked folder passes it. lstat looks at the
        // link itself and refuses it.
        if (::lstat(plugin.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) throw SetupError(kR3);
        const auto manifest = readJSONObject(plugin / ".codex-plugin/plugin.json");
        const auto name = manifest.find("name");
        if (name == manifest.end() || !name->is_string() || *name != kPluginName) throw SetupError(kR3);
    }

    // 3-6. The client must not list the plugin any more.
    const std::string pluginId = std::string(kPluginName) + "@" + marketplace;
    const std::vector<std::string> list = {"plugin", "list", "--marketplace", marketplace, "--json"};
    auto output = co_await runningClientCommand(list);
    if (clientListReportsInstalled(output, pluginId, plugin)) {
        const std::vector<std::string> removal = {"plugin", "remove", pluginId, "--json"};
        co_await runningClientCommand(removal);
        // The list is asked for again because the removal command's own output is not examined;
        // only the entry's absence lets the steps below go on.
        output = co_await runningClientCommand(list);
        if (clientListReportsInstalled(output, pluginId, plugin)) throw SetupError(kR4);
    }

    // 7. The catalogue without the entry, when it is still the catalogue as found; saved first.
    if (catalogue) {
        // The client commands were awaited since the catalogue was read, and writing the parsed
        // copy now would drop whatever was changed meanwhile.
        if (readWhole(catalogueFile) != *bytesAsFound) throw SetupError(kR5);
        nlohmann::json kept = nlohmann::json::array();
        for (const auto& entry : (*catalogue)["plugins"]) {
            if (!isSameNameEntry(entry)) kept.push_back(entry);
        }
        // Equal sizes mean no entry was filtered out, and then there is neither a backup nor a
        // write.
        if (kept.size() != (*catalogue)["plugins"].size()) {
            createPrivateDirectories(backupsDirectory());
            writeNewFile(backupsDirectory() / ("marketplace-" + support::uuidString() + ".json"), *bytesAsFound, 0600);
            (*catalogue)["plugins"] = std::move(kept);
            // A catalogue the install created goes again rather than staying as an empty list.
            struct stat own {};
            // A linked catalogue is not a plain file here, so it is rewritten rather than
            // unlinked, which would take away just the link.
            const bool plainFile = ::lstat(catalogueFile.c_str(), &own) == 0 && S_ISREG(own.st_mode);
            if (plainFile && *bytesAsFound == freshCatalogueText()) {
                if (::unlink(catalogueFile.c_str()) != 0) throwUnwritable(catalogueFile, errno);
            } else {
                writeJSONObject(*catalogue, catalogueFile, bytesAsFound);
            }
        }
    }

    // 8. The plugin folder and the journal's files move aside; the control file stays.
    try {
        // Comes last, so a refusal in an earlier step leaves the folder where the client and the
        // catalogue expect it.
        moveItemsAside({plugin, eventsDirectory(), validationDirectory() / "checkpoint.json"}, backupsDirectory());
    } catch (const UsersFileFault&) {
        throw;  // names its item already
    } catch (const fs::filesystem_error& error) {
        throw UsersFileFault(UsersFileFault::Access::write, error.path1(), error.code());
    }
}

}  // namespace quorvin::connections
