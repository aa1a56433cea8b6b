// The update plan of an installed desktop plugin: reads the whole plugin, recognises every file as
// the system's current content, a known earlier content or absent, and computes what an update
// writes. Reads only.
#include "app/connections/codex-desktop/DesktopConnectionPreflight.h"
#include "app/connections/codex-desktop/DesktopPluginInstaller.h"
#include "app/connections/common/UsersFileFault.h"
#include "app/support/Sha256.h"

#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvin::connections {

namespace fs = std::filesystem;

namespace {

using SetupError = DesktopPluginInstaller::SetupError;

const std::string kUnknownCatalogue = "个人插件目录无法验证；未更新桌面连接。";
const std::string kForeignSource = "桌面插件来源不匹配；未覆盖已有连接。";
const std::string kUnknownIdentity = "桌面插件身份或更新版本无法验证；保留原文件。";
const std::string kUnknownHooks = "桌面插件命令格式无法验证；已保留原文件。";
const std::string kCustomRelocated = "旧版桌面插件使用了自定义命令，请检查它能否识别当前客户端位置。";
const std::string kLocalCommand = "桌面插件命令有本地修改；请先确认原配置，未覆盖。";
const std::string kUnknownVersion = "桌面插件版本无法验证；已保留原文件。";
const std::string kChangedScript = "桌面连接脚本有本地修改；已保留，请手动确认后再更新。";
const std::string kChangedComponent = "桌面连接组件有本地修改；已保留，请手动确认后再更新。";
const std::string kChangedIcon = "桌面连接图标有本地修改；已保留，请手动确认后再更新。";
const std::string kEarlierScriptsMissing = "本应用未附带旧版桌面插件的脚本，无法更新旧版插件；已保留原文件。";
const std::string kEarlierReference = "0.1.3";
const std::string kEarlierPrompt = "只回复：连接验证完成。";
constexpr const char* kEarlierScripts[] = {"desktop-hook-probe.mjs", "desktop-experiment-hook.mjs"};

// Digests of node scripts that earlier releases shipped; an installed script that differs from its
// source copy passes only with one of these.
const std::map<std::string, std::set<std::string>>& knownLegacyScriptDigests() {
    // Built on the first call. Each name in kEarlierScripts needs a key here, because the plan
    // looks it up with at(), which throws for a missing one.
    static const std::map<std::string, std::set<std::string>> digests = {
        {"desktop-hook-probe.mjs",
         {support::sha256Hex("desktop-hook-probe.mjs 0.1.1"), support::sha256Hex("desktop-hook-probe.mjs 0.1.2")}},
        {"desktop-experiment-hook.mjs", {support::sha256Hex("desktop-experiment-hook.mjs 0.1.2")}},
    };
    return digests;
}

// Texts that may be replaced without asking. A text not listed here counts as the user's own and
// stays. Keys are the manifest's member names, except "author.name", which stands for "name"
// inside "author"; at() throws if a key is missing.
const std::map<std::string, std::set<std::string>> kKnownEarlierTexts = {
    {"description",
     {"Desktop lifecycle and question cues for Velmoraine.", "Desktop lifecycle and question cues for Quorvin."}},
    {"author.name", {"Velmoraine"}},
    {"displayName", {"Velmoraine 桌面连接", "Quorvin 桌面连接"}},
    {"shortDescription", {"一次信任，连接桌面工作状态"}},
    {"developerName", {"Velmoraine"}},
    {"longDescription",
     {"将脱敏生命周期事件写入本地目录，连接 Velmoraine 工作交接。授权与提问仅提示一次。不记录提示词、回复或工具输出，不联网，不替用户审批。",
      "将脱敏生命周期事件写入本地目录，连接 Velmoraine 音乐状态；权限与提问仅提示一次。不记录提示词、回复或工具输出，不联网，不替用户审批。",
      "将脱敏生命周期事件写入本地目录，连接 Quorvin 工作交接。授权与提问仅提示一次。不记录提示词、回复或工具输出，不联网，不替用户审批。",
      "将脱敏生命周期事件写入本地目录，连接 Quorvin 音乐状态；权限与提问仅提示一次。不记录提示词、回复或工具输出，不联网，不替用户审批。"}},
};

bool isText(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string();
}

// Replaces one text only when it is a listed earlier text and differs from the source's. Returns
// true only if it wrote, so the caller knows whether the manifest must be saved.
bool replaceKnownText(const std::string& key, nlohmann::json& object, const nlohmann::json& source,
                      const std::set<std::string>& accepted) {
    if (!isText(object, key.c_str()) || !isText(source, key.c_str())) return false;
    // Refers into the object itself, so it must not be used as the old text after the assignment
    // below.
    const auto& installed = object[key].get_ref<const std::string&>();
    const auto& replacement = source[key].get_ref<const std::string&>();
    if (installed == replacement || !accepted.contains(installed)) return false;
    object[key] = replacement;
    return true;
}

bool isObjectMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_object();
}

// The shapes below are checked character by character, never with a regular expression: the
// manifest and the digest file are on the user's disk, of any length, and a regular-expression
// matcher recurses once per character.

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The runs of digits in `text`, in order, whatever stands between them.
std::vector<std::string_view> digitRuns(std::string_view text) {
    // The runs are views into the caller's text, which must outlive them. "0.1.10" gives "0", "1"
    // and "10"; a text without digits gives an empty list.
    std::vector<std::string_view> runs;
    for (std::size_t at = 0; at < text.size();) {
        if (!isDigit(text[at])) {
            ++at;
            continue;
        }
        const std::size_t start = at;
        while (at < text.size() && isDigit(text[at])) ++at;
        runs.push_back(text.substr(start, at - start));
    }
    return runs;
}

// Three runs of digits joined by "." and nothing else, as "0.1.10".
bool isThreePartVersion(std::string_view text) {
    std::size_t at = 0;
    for (int part = 1;; ++part) {
        const std::size_t start = at;
        while (at < text.size() && isDigit(text[at])) ++at;
        if (at == start) return false;
        if (part == 3) return at == text.size();
        if (at == text.size() || text[at] != '.') return false;
        ++at;
    }
}

// Exactly the 64 lowercase hexadecimal digits of a SHA-256 digest.
bool isDigestText(std::string_view text) { return text.size() == 64 && support::isLowercaseHex(text); }

// Each run of digits compared as a number: true when `version` is greater than `reference`.
bool isNewerVersion(const std::string& version, const std::string& reference) {
    // Runs are compared from left to right and the first difference decides; equal versions give
    // false. Separators are ignored here, so the caller checks the shape first.
    const auto left = digitRuns(version);
    const auto right = digitRuns(reference);
    auto compare = [](std::string_view a, std::string_view b) {
        // Strips leading zeros but keeps the last digit: "007" becomes "7" and "000" becomes "0".
        // The size() - 1 needs a non-empty run, which digitRuns and the "0" filler both give.
        a.remove_prefix(std::min(a.find_first_not_of('0'), a.size() - 1));
        b.remove_prefix(std::min(b.find_first_not_of('0'), b.size() - 1));
        // Without leading zeros the longer run is the greater number, so "10" beats "9" though it
        // sorts lower as text. No run is converted to an integer, so a very long one cannot
        // overflow.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    };
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        // A missing run counts as zero, which makes "0.1" equal to "0.1.0".
        const int order = compare(i < left.size() ? left[i] : "0", i < right.size() ? right[i] : "0");
        if (order != 0) return order > 0;
    }
    return false;
}

// One reference to the plugin's icon is enough. When both members name something else, the plan
// leaves the icon file alone.
bool interfaceUsesPluginIcon(const nlohmann::json& interface) {
    for (const char* key : {"logo", "composerIcon"}) {
        const auto found = interface.find(key);
        if (found != interface.end() && found->is_string() && *found == DesktopPluginInstaller::kIconReference) {
            return true;
        }
    }
    return false;
}

// The regular-file test is needed because X_OK on a directory means it may be searched. stat
// follows links, so a linked node program counts.
bool isExecutableFile(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// The last case catches a program whose bytes are right but which cannot run: 0600 & 0100 is 0, so
// it is written again, while 0700 passes.
bool SourceFile::needsWrite() const {
    return !original || *original != replacement || (executable && (permissions & 0100) == 0);
}

bool anyFileNeedsWrite(const std::vector<SourceFile>& files) {
    for (const auto& file : files) {
        if (file.needsWrite()) return true;
    }
    return false;
}

// An icon that is present needs no comparison here, since planUpdate refuses one that differs from
// the source's.
bool SourceUpdate::hasChanges() const { return anyFileNeedsWrite(files) || (icon && !icon->original); }

// Changes the installed manifest in place, member by member, and returns whether anything changed.
// A member or section missing on either side is skipped.
bool DesktopPluginInstaller::refreshManifestTexts(nlohmann::json& installed, const nlohmann::json& source) {
    bool changed = replaceKnownText("description", installed, source, kKnownEarlierTexts.at("description"));
    if (isObjectMember(installed, "author") && isObjectMember(source, "author")) {
        // With |= the call on the right always runs. A short-circuiting || would skip the later
        // texts once one had changed.
        changed |= replaceKnownText("name", installed["author"], source["author"], kKnownEarlierTexts.at("author.name"));
    }
    if (isObjectMember(installed, "interface") && isObjectMember(source, "interface")) {
        auto& interface = installed["interface"];
        const auto& sourceInterface = source["interface"];
        for (const char* key : {"displayName", "shortDescription", "developerName", "longDescription"}) {
            changed |= replaceKnownText(key, interface, sourceInterface, kKnownEarlierTexts.at(key));
        }
        const auto prompt = interface.find("defaultPrompt");
        // The earlier prompt is recognised both as a plain string and as an array holding just
        // that string.
        const bool earlierPrompt =
            prompt != interface.end() &&
            (*prompt == kEarlierPrompt || *prompt == nlohmann::json::array({kEarlierPrompt}));
        const auto sourcePrompt = sourceInterface.find("defaultPrompt");
        // The source's prompt is taken only as a non-empty array of strings; otherwise the
        // installed one stays.
        bool sourceUsable = sourcePrompt != sourceInterface.end() && sourcePrompt->is_array() && !sourcePrompt->empty();
        if (sourceUsable) {
            for (const auto& line : *sourcePrompt) sourceUsable = sourceUsable && line.is_string();
        }
        if (earlierPrompt && sourceUsable && *prompt != *sourcePrompt) {
            interface["defaultPrompt"] = *sourcePrompt;
            changed = true;
        }
    }
    return changed;
}

// The hooks decide between three outcomes: a current plugin is brought to the source version, an
// earlier one that can no longer run is migrated to the hook program, and one that still works
// keeps its command and is held to kEarlierReference. A step that cannot recognise what it finds
// throws, so the caller gets a whole plan or none. With applying false, missing icon references
// are not added.
SourceUpdate DesktopPluginInstaller::planUpdate(const std::optional<fs::path>& desktopApplication, bool applying) const {
    SourceUpdate plan;
    const auto plugin = pluginDirectory();

    // 1-3. Links, catalogue, entry.
    checkNoSymbolicLinks();
    // The raw bytes go into the plan because applyUpdate compares them with the file again before
    // its writes.
    plan.catalog = readRegularFile(catalogueFile());
    const auto catalogue = readJSONObject(catalogueFile());
    if (!isAcceptableCatalogue(catalogue)) throw SetupError(kUnknownCatalogue);
    std::size_t sameName = 0;
    bool ownEntry = false;
    for (const auto& entry : catalogue["plugins"]) {
        if (!isSameNameEntry(entry)) continue;
        ++sameName;
        // Holds the result for the last match, which is enough because the check below accepts
        // exactly one.
        ownEntry = isOwnCatalogueEntry(entry);
    }
    if (sameName != 1 || !ownEntry) throw SetupError(kForeignSource);

    // 4. Manifests.
    const auto manifestPath = plugin / ".codex-plugin/plugin.json";
    // Kept as text so that an unchanged manifest can be planned with its own bytes, whatever its
    // formatting.
    const auto manifestBytes = readRegularFile(manifestPath);
    auto installed = readJSONObject(manifestPath);
    const auto source = readJSONObject(m_resources / "plugin.json");
    const bool named = isText(installed, "name") && installed["name"] == kPluginName && isText(source, "name") &&
                       source["name"] == kPluginName;
    if (!named || !isText(source, "version") || source["version"].get_ref<const std::string&>().empty()) {
        throw SetupError(kUnknownIdentity);
    }
    const std::string sourceVersion = source["version"];

    // 5. Hooks.
    plan.hooks = readRegularFile(plugin / "hooks/hooks.json");
    auto hooksFile = readJSONObject(plugin / "hooks/hooks.json");
    if (!isObjectMember(hooksFile, "hooks")) throw SetupError(kUnknownHooks);
    const auto& hooks = hooksFile["hooks"];
    // Compares parsed values, so white space and the order of members do not make a command count
    // as changed.
    const bool current = hooks == hooksDocument(hookCommand());
    const auto earlierNode = legacyNodeExecutable(hooks);
    const bool relocated = desktopApplication && isRelocatedDesktopApp(*desktopApplication);

    // 6. Decision.
    bool migrate = false;
    std::string reference = sourceVersion;
    // The command names a node program. If the app has moved or that program cannot be run, the
    // plugin is migrated and reference stays the source version; otherwise the earlier plugin is
    // kept.
    if (earlierNode && !current) {
        if (relocated || !isExecutableFile(*earlierNode)) {
            migrate = true;
            plan.repairRequired = true;
        } else {
            reference = kEarlierReference;
        }
    } else if (!current) {
        // Here the command is neither the current one nor a recognised node command. It is refused
        // for a moved app, or when validateDesktopPlugin returns something; otherwise it is kept
        // as an earlier plugin.
        if (relocated) throw SetupError(kCustomRelocated);
        if (validateDesktopPlugin(plugin)) throw SetupError(kLocalCommand);
        reference = kEarlierReference;
    }

    // 7. Version.
    const auto version = installed.find("version");
    // The shape is checked before the comparison, which would ignore stray characters. A version
    // above the reference is refused so that an update never lowers it: against 0.1.3, 0.1.10 is
    // refused because 10 is greater than 3.
    if (version == installed.end() || !version->is_string() ||
        !isThreePartVersion(version->get_ref<const std::string&>()) ||
        isNewerVersion(*version, reference)) {
        throw SetupError(kUnknownVersion);
    }
    const std::string installedVersion = *version;

    // 8. Earlier scripts.
    if (!current) {
        for (const char* name : kEarlierScripts) {
            const auto relative = std::string("scripts/") + name;
            const auto installedScript = readRegularFile(plugin / relative);
            // The earlier scripts belong to that plugin's own sources; a build without them can
            // keep the installed ones only by refusing, not with a file system's raw error.
            std::error_code missing;
            if (!fs::is_regular_file(m_resources / name, missing)) throw SetupError(kEarlierScriptsMissing);
            const auto sourceScript = readRegularFile(m_resources / name);
            // An installed script passes when it equals the source copy or has a known digest;
            // anything else is taken for a local edit.
            if (installedScript != sourceScript &&
                !knownLegacyScriptDigests().at(name).contains(support::sha256Hex(installedScript))) {
                throw SetupError(kChangedScript);
            }
            // When migrating, original and replacement are the same, so the script is not written.
            // Being in the plan still gets it backed up and checked for changes.
            plan.files.push_back({relative, installedScript, migrate ? installedScript : sourceScript,
                                  filePermissions(plugin / relative), false});
        }
    }

    // 9. Hook program and its digest file.
    if (current || migrate) {
        const auto program = readExistingRegularFile(plugin / "scripts/DesktopHook");
        const auto digest = readExistingRegularFile(plugin / "scripts/DesktopHook.sha256");
        const auto sourceProgram = verifyBundledHelper();
        bool intact = false;
        // A plugin about to be migrated must have neither file, because the new ones would
        // overwrite something unrecognised. For a current plugin, a program with a digest must
        // match it, a program alone must equal the bundled one, and a digest alone need only have
        // the right shape. With neither, both are written anew.
        if (migrate) {
            if (program || digest) throw SetupError(kChangedComponent);
        } else if (program && digest) {
            if (*digest != support::sha256Hex(*program)) throw SetupError(kChangedComponent);
            intact = true;
        } else if (program) {
            if (*program != sourceProgram) throw SetupError(kChangedComponent);
            intact = true;
        } else if (digest && !isDigestText(*digest)) {
            throw SetupError(kChangedComponent);
        }
        SourceFile helper{"scripts/DesktopHook", program, sourceProgram, kHelperPermissions, true};
        if (intact) {
            // The installed mode replaces the default so that needsWrite can see a lost execute
            // bit. At the same version the installed program stays, even if the bundled one has
            // other bytes; a new program therefore reaches an intact plugin only with a new
            // version.
            helper.permissions = filePermissions(plugin / "scripts/DesktopHook");
            if (installedVersion == sourceVersion) helper.replacement = *program;
        }
        plan.files.push_back(helper);
        // Computed from the program chosen above, not from the bundled one, so that the pair still
        // matches at the next plan.
        plan.files.push_back({"scripts/DesktopHook.sha256", digest, support::sha256Hex(helper.replacement),
                              digest ? filePermissions(plugin / "scripts/DesktopHook.sha256") : 0600u, false});
    }

    // 10. Due.
    if (anyFileNeedsWrite(plan.files) || installedVersion != reference) plan.repairRequired = true;

    // 11. Manifest.
    auto manifest = installed;
    // repairRequired was settled above, so refreshed texts or a missing icon alone do not make
    // needsUpdate report an update, though applyUpdate writes them once it runs.
    bool changed = refreshManifestTexts(manifest, source);
    if (installedVersion != reference) {
        manifest["version"] = reference;
        changed = true;
    }
    if (applying && isObjectMember(manifest, "interface")) {
        auto& interface = manifest["interface"];
        for (const char* key : {"logo", "composerIcon"}) {
            // Only a missing member is filled in; one that is present keeps its value, even if it
            // names another icon.
            if (!interface.contains(key)) {
                interface[key] = kIconReference;
                changed = true;
            }
        }
        if (interfaceUsesPluginIcon(interface)) {
            checkIconDirectory();
            const auto installedIcon = readExistingRegularFile(plugin / "assets/quorvin.png");
            const auto sourceIcon = readRegularFile(m_resources / "assets/quorvin.png");
            if (installedIcon && *installedIcon != sourceIcon) throw SetupError(kChangedIcon);
            plan.icon = SourceIcon{installedIcon, sourceIcon};
        }
    }
    // dump(2) lays the whole file out anew, so it is used only after a real change. Otherwise both
    // sides are the same bytes and nothing is written.
    plan.files.push_back({".codex-plugin/plugin.json", manifestBytes, changed ? manifest.dump(2) : manifestBytes,
                          filePermissions(manifestPath), false});

    // 12. Hooks file, when migrating.
    if (migrate) {
        // The client runs the hook by the path written there, which JSON holds only as UTF-8.
        requireUtf8Path(plugin / "hooks/hooks.json", controlFile().parent_path());
        // Only the "hooks" member is replaced; the file's other members are kept. The reference
        // hooks taken above sees the new value from here on.
        hooksFile["hooks"] = hooksDocument(hookCommand());
        // Must stay the last file in the plan. applyUpdate writes in this order and checks before
        // each write that hooks.json still has the planned bytes, so any file written after it
        // would fail that check. It also means the command switches only once the hook program is
        // in place.
        plan.files.push_back({"hooks/hooks.json", plan.hooks, hooksFile.dump(2),
                              filePermissions(plugin / "hooks/hooks.json"), false});
    }
    return plan;
}

bool DesktopPluginInstaller::needsUpdate(const std::optional<fs::path>& desktopApplication) const {
    checkNoSymbolicLinks();
    struct stat status {};
    // No plugin folder means nothing to update. Once the folder exists, the plan's refusals reach
    // the caller as exceptions.
    if (::lstat(pluginDirectory().c_str(), &status) != 0) return false;
    return planUpdate(desktopApplication, false).repairRequired;
}

// Unlike needsUpdate, this answers false when the plan throws. It is also false for an earlier
// plugin that keeps its command, because its plan has no hook program entry.
bool DesktopPluginInstaller::helperUpdateAvailable(const std::optional<fs::path>& desktopApplication) const {
    try {
        const auto plan = planUpdate(desktopApplication, false);
        for (const auto& file : plan.files) {
            if (file.relativePath == "scripts/DesktopHook") return file.needsWrite();
        }
    } catch (...) {
    }
    return false;
}

}  // namespace quorvin::connections
