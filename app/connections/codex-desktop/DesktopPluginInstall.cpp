// The install of the desktop connection plugin.
#include "app/connections/codex-desktop/DesktopConnectionPreflight.h"
#include "app/connections/codex-desktop/DesktopPluginInstaller.h"
#include "app/connections/common/FileChecks.h"
#include "app/connections/common/MoveItemsAside.h"
#include "app/connections/common/UsersFileFault.h"
#include "app/support/JsonNesting.h"
#include "app/support/Sha256.h"
#include "app/support/Uuid.h"

#include <cerrno>
#include <chrono>
#include <sys/stat.h>

namespace quorvin::connections {

namespace fs = std::filesystem;

namespace {

const std::string kLinkedLocation = "连接目录使用了符号链接，请手动检查；未替换已有配置。";
const std::string kUnknownCatalogue = "个人插件目录格式无法识别；未改动现有目录。";
const std::string kForeignEntry = "同名插件来自其他位置；请先在客户端确认来源，未覆盖原配置。";
const std::string kForeignFolder = "已有同名目录不是预期插件，未覆盖。";
const std::string kCatalogueChanged = "个人插件目录刚被其他程序修改；未改动现有目录，请重试。";

nlohmann::json defaultCatalogue() {
    return {{"name", "personal"}, {"interface", {{"displayName", "Personal"}}}, {"plugins", nlohmann::json::array()}};
}

nlohmann::json ownCatalogueEntry() {
    return {{"name", DesktopPluginInstaller::kPluginName},
            {"source", {{"source", "local"}, {"path", DesktopPluginInstaller::kCatalogueEntryPath}}},
            {"policy", {{"installation", "AVAILABLE"}, {"authentication", "ON_INSTALL"}}},
            {"category", "Productivity"}};
}

double nowMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string DesktopPluginInstaller::freshCatalogueText() {
    auto catalogue = defaultCatalogue();
    catalogue["plugins"].push_back(ownCatalogueEntry());
    return catalogue.dump(2);
}

void DesktopPluginInstaller::install() const {
    // 1. No symbolic link on the way to anything this writes.
    for (const auto& location : {m_home / "plugins", pluginDirectory(), m_home / ".agents", m_home / ".agents/plugins",
                                 m_applicationSupport, validationDirectory()}) {
        refuseSymbolicLink(location, kLinkedLocation);
    }

    // 2-4. The catalogue as found (or the default one) must be a catalogue this can extend.
    const auto catalogueFile = this->catalogueFile();
    std::optional<std::string> catalogueBytes;
    nlohmann::json catalogue = defaultCatalogue();
    if (existsAsItem(catalogueFile)) {
        catalogue = readJSONObject(catalogueFile);
        catalogueBytes = readRegularFile(catalogueFile);
        // The object must be the one read as bytes, so the comparison before the write means something.
        if (support::parseBoundedJson<nlohmann::json>(*catalogueBytes) != catalogue) throw SetupError(kCatalogueChanged);
    }
    if (!isAcceptableCatalogue(catalogue)) throw SetupError(kUnknownCatalogue);
    std::size_t sameName = 0;
    for (const auto& entry : catalogue["plugins"]) {
        if (!isSameNameEntry(entry)) continue;
        ++sameName;
        if (sameName > 1 || !isOwnCatalogueEntry(entry)) throw SetupError(kForeignEntry);
    }

    // 5. An existing plugin folder must be ours and sound; a missing one is built aside and moved in.
    const auto plugin = pluginDirectory();
    if (existsAsItem(plugin)) {
        const auto manifest = readJSONObject(plugin / ".codex-plugin/plugin.json");
        const auto name = manifest.find("name");
        if (name == manifest.end() || !name->is_string() || *name != kPluginName) throw SetupError(kForeignFolder);
        if (const auto issue = validateDesktopPlugin(plugin)) throw SetupError(*issue);
    } else {
        const auto manifest = readJSONObject(m_resources / "plugin.json");
        const auto icon = readRegularFile(m_resources / "assets/quorvin.png");
        const auto program = verifyBundledHelper();
        // The client runs the hook by the path written there, which JSON holds only as UTF-8.
        requireUtf8Path(plugin / "hooks/hooks.json", controlFile().parent_path());
        const auto hooks = hooksDocument(hookCommand());
        const auto temporary = plugin.parent_path() / (".velmoraine-setup-" + support::uuidString());
        try {
            writeJSONObject(manifest, temporary / ".codex-plugin/plugin.json");
            writeJSONObject({{"hooks", hooks}}, temporary / "hooks/hooks.json");
            std::error_code folderError;
            fs::create_directories(temporary / "scripts", folderError);
            if (folderError) throw UsersFileFault(UsersFileFault::Access::write, temporary / "scripts", folderError);
            writeNewFile(temporary / "scripts/DesktopHook", program, kHelperPermissions);
            writeNewFile(temporary / "scripts/DesktopHook.sha256", support::sha256Hex(program), 0600);
            if (::mkdir((temporary / "assets").c_str(), 0700) != 0) throwUnwritable(temporary / "assets", errno);
            writeNewFile(temporary / "assets/quorvin.png", icon, 0600);
            try {
                moveWithoutReplacing(temporary, plugin);
            } catch (const fs::filesystem_error& error) {
                // What could not be made is the plugin folder, not the temporary one behind it.
                throw UsersFileFault(UsersFileFault::Access::write, plugin, error.code());
            }
        } catch (...) {
            removeQuietly(temporary);
            throw;
        }
    }

    // 6-7. The validation folder: a control file only when none exists, and the events folder.
    if (!existsAsItem(controlFile())) writeJSONObject({{"enabled", false}, {"since", nowMilliseconds()}}, controlFile());
    createPrivateDirectories(eventsDirectory());

    // 8. The catalogue entry, written only after the catalogue is found unchanged and saved aside.
    if (sameName > 0) return;
    reachCheckpoint("install-catalogue");
    if (catalogueBytes) {
        if (readRegularFile(catalogueFile) != *catalogueBytes) throw SetupError(kCatalogueChanged);
        createPrivateDirectories(backupsDirectory());
        writeNewFile(backupsDirectory() / ("marketplace-" + support::uuidString() + ".json"), *catalogueBytes, 0600);
    } else if (existsAsItem(catalogueFile)) {
        throw SetupError(kCatalogueChanged);
    }
    catalogue["plugins"].push_back(ownCatalogueEntry());
    writeJSONObject(catalogue, catalogueFile, catalogueBytes);
}

}  // namespace quorvin::connections
