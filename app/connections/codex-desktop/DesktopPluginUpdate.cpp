// Applies an update plan to the installed desktop plugin: backups first, every dependency checked
// again right before each write, new files only through hard links of fully written temporary
// files, every written file verified, and on failure an undo of exactly what was done, as far as
// that is safe.
#include "app/connections/codex-desktop/DesktopPluginInstaller.h"
#include "app/connections/common/UsersFileFault.h"
#include "app/language/Localize.h"
#include "app/support/Uuid.h"

#include <cerrno>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvin::connections {

namespace fs = std::filesystem;

namespace {

using SetupError = DesktopPluginInstaller::SetupError;

const std::string kLinkedBackups = "桌面连接备份目录使用了符号链接；未更新原文件。";
const std::string kChangedMeanwhile = "桌面连接刚被其他程序修改；已保留备份，未继续更新。";
const std::string kIconChangedMeanwhile = "桌面连接图标刚被其他程序修改；已停止更新。";
const std::string kRestored = "桌面连接更新未完成，原文件已恢复；请重试。";
const std::string kNotRestored = "桌面连接更新未完成，部分文件无法安全恢复；原文件已备份，请检查后重试。";
// The same outcomes when a file was refused by the system: the refusal, naming the file and the
// cause, takes the place of the bare request to try again, which alone would only fail again.
constexpr const char* kRestoredAfterRefusal = "桌面连接更新未完成，原文件已恢复。%@";
constexpr const char* kNotRestoredAfterRefusal = "桌面连接更新未完成，部分文件无法安全恢复；原文件已备份。%@";
constexpr const char* kIconPath = "assets/quorvin.png";

// A mismatch found while writing: it leads to the rollback like any failure.
struct Mismatch {};

void setPermissions(const fs::path& path, unsigned mode) {
    if (::chmod(path.c_str(), mode) != 0) throwUnwritable(path, errno);
}

struct TemporaryItem {
    fs::path path;
    FileIdentity identity;
};

}  // namespace

FileIdentity fileIdentity(const fs::path& location) {
    struct stat status {};
    if (::lstat(location.c_str(), &status) != 0) throwUnreadable(location, errno);
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

void removeIfSameIdentity(const fs::path& location, const FileIdentity& identity) {
    try {
        if (fileIdentity(location) == identity) {
            std::error_code ignored;
            fs::remove(location, ignored);
        }
    } catch (...) {
    }
}

void DesktopPluginInstaller::checkIcon(const std::optional<std::string>& expected, const SourceUpdate& plan) const {
    if (!plan.icon) return;
    checkIconDirectory();
    if (readExistingRegularFile(pluginDirectory() / kIconPath) != expected) throw SetupError(kIconChangedMeanwhile);
}

bool DesktopPluginInstaller::fileStillOriginal(const SourceFile& file) const {
    return readExistingRegularFile(pluginDirectory() / file.relativePath) == file.original;
}

bool DesktopPluginInstaller::fileHoldsReplacement(const SourceFile& file) const {
    return readRegularFile(pluginDirectory() / file.relativePath) == file.replacement;
}

std::optional<fs::path> DesktopPluginInstaller::applyUpdate(const std::optional<fs::path>& desktopApplication,
                                                            const LinkFile& link, const WriteFile& write) const {
    // A. Plan.
    const auto plan = planUpdate(desktopApplication, true);
    if (!plan.hasChanges()) return std::nullopt;
    const auto plugin = pluginDirectory();

    // B. Backups of everything the update may touch.
    for (const auto& location : backupLinkLocations()) refuseSymbolicLink(location, kLinkedBackups);
    const auto backup = backupsDirectory() / ("source-update-" + support::uuidString());
    nlohmann::json absentPaths = nlohmann::json::array();
    auto backUp = [&](const std::string& relativePath, const std::optional<std::string>& original) {
        if (!original) {
            absentPaths.push_back(relativePath);
            return;
        }
        createPrivateDirectories((backup / relativePath).parent_path());
        writeNewFile(backup / relativePath, *original, 0600);
    };
    for (const auto& file : plan.files) backUp(file.relativePath, file.original);
    if (plan.icon) backUp(kIconPath, plan.icon->original);
    if (!absentPaths.empty()) writeJSONObject({{"absentPaths", absentPaths}}, backup / "source-state.json");

    // C. Nothing the plan relied on may have changed.
    reachCheckpoint("update-checks");
    checkNoSymbolicLinks();
    auto dependenciesUnchanged = [&] {
        return readRegularFile(catalogueFile()) == plan.catalog && readRegularFile(plugin / "hooks/hooks.json") == plan.hooks;
    };
    if (!dependenciesUnchanged()) throw SetupError(kChangedMeanwhile);
    for (const auto& file : plan.files) {
        if (!fileStillOriginal(file)) throw SetupError(kChangedMeanwhile);
    }
    checkIcon(plan.icon ? plan.icon->original : std::nullopt, plan);

    std::vector<const SourceFile*> written;
    std::optional<std::string> refusal;  // the system's refusal that stopped the writing, in our words
    std::map<std::string, TemporaryItem> components;  // new files' temporary files, by relative path
    std::optional<TemporaryItem> iconTemporary;
    bool iconPublished = false;
    std::optional<FileIdentity> createdAssets;
    const std::optional<std::string> finalIcon = plan.icon ? std::optional(plan.icon->replacement) : std::nullopt;

    try {
        // D. A new icon, published through a hard link.
        if (plan.icon && !plan.icon->original) {
            checkNoSymbolicLinks();
            checkIcon(std::nullopt, plan);
            const auto assets = plugin / "assets";
            if (::mkdir(assets.c_str(), 0700) == 0) {
                setPermissions(assets, 0700);
                createdAssets = fileIdentity(assets);
            } else if (errno != EEXIST) {
                throwUnwritable(assets, errno);
            }
            const auto temporary = plugin / (".quorvin-icon-" + support::uuidString() + ".png");
            writeNewFile(temporary, plan.icon->replacement, 0600);
            iconTemporary = TemporaryItem{temporary, fileIdentity(temporary)};
            setPermissions(temporary, 0600);
            checkNoSymbolicLinks();
            checkIcon(std::nullopt, plan);
            iconPublished = true;
            link(temporary, plugin / kIconPath);
            if (fileIdentity(plugin / kIconPath) != iconTemporary->identity) throw Mismatch{};
            checkIcon(finalIcon, plan);
            removeIfSameIdentity(temporary, iconTemporary->identity);
        }

        // E. The changed files, one after the other.
        for (const auto& file : plan.files) {
            if (!file.needsWrite()) continue;
            const auto target = plugin / file.relativePath;
            checkNoSymbolicLinks();
            checkIcon(finalIcon, plan);
            if (!fileStillOriginal(file) || !dependenciesUnchanged()) throw Mismatch{};
            written.push_back(&file);
            const unsigned mode = file.permissions | (file.executable ? 0100u : 0u);
            if (file.original) {
                write(file.replacement, target);
                setPermissions(target, mode);
            } else {
                const auto temporary = plugin / (".quorvin-component-" + support::uuidString());
                writeNewFile(temporary, file.replacement, mode);
                setPermissions(temporary, mode);
                components[file.relativePath] = TemporaryItem{temporary, fileIdentity(temporary)};
                reachCheckpoint("update-link:" + file.relativePath);
                linkFile(temporary, target);
                removeQuietly(temporary);
            }
            if (readRegularFile(target) != file.replacement) throw Mismatch{};
        }

        // F. Everything holds what the plan computed.
        for (const auto& file : plan.files) {
            if (!fileHoldsReplacement(file)) throw Mismatch{};
        }
        checkIcon(finalIcon, plan);
        return backup;
    } catch (const UsersFileFault& fault) {
        refusal = fault.what();
    } catch (...) {
    }

    // G. Rollback: undo what was done while each item is provably still ours.
    if (iconTemporary) removeIfSameIdentity(iconTemporary->path, iconTemporary->identity);
    bool restored = true;
    for (auto it = written.rbegin(); it != written.rend(); ++it) {
        const SourceFile& file = **it;
        const auto target = plugin / file.relativePath;
        // A temporary component file left by a failed link goes first, while it is still ours.
        if (const auto found = components.find(file.relativePath); found != components.end()) {
            removeIfSameIdentity(found->second.path, found->second.identity);
        }
        try {
            checkNoSymbolicLinks();
            const auto present = readExistingRegularFile(target);
            if (file.original) {
                if (!present || (*present != *file.original && *present != file.replacement)) {
                    restored = false;
                    continue;
                }
                // Still its original bytes: its write never took place (a refused one, say), and
                // writing them again could only fail the same way.
                if (*present != *file.original) writeFileAtomically(*file.original, target);
                if (filePermissions(target) != file.permissions) setPermissions(target, file.permissions);
            } else if (present) {
                const auto found = components.find(file.relativePath);
                if (!restored || *present != file.replacement || found == components.end() ||
                    fileIdentity(target) != found->second.identity) {
                    restored = false;
                    continue;
                }
                if (::unlink(target.c_str()) != 0) restored = false;
            }
        } catch (...) {
            restored = false;
        }
    }
    bool complete = restored;
    if (iconPublished) {
        if (!restored) {
            complete = false;
        } else {
            try {
                checkNoSymbolicLinks();
                checkIconDirectory();
                const auto icon = plugin / kIconPath;
                const auto present = readExistingRegularFile(icon);
                if (present) {
                    if (*present == plan.icon->replacement && fileIdentity(icon) == iconTemporary->identity) {
                        if (::unlink(icon.c_str()) != 0) complete = false;
                    } else {
                        complete = false;
                    }
                }
            } catch (...) {
                complete = false;
            }
        }
    }
    if (createdAssets) {
        try {
            checkNoSymbolicLinks();
            checkIconDirectory();
            const auto assets = plugin / "assets";
            if (fileIdentity(assets) == *createdAssets && fs::is_empty(assets) && ::rmdir(assets.c_str()) != 0) {
                complete = false;
            }
        } catch (...) {
            complete = false;
        }
    }
    if (refusal) {
        throw SetupError(language::composeText(complete ? kRestoredAfterRefusal : kNotRestoredAfterRefusal, {*refusal}));
    }
    throw SetupError(complete ? kRestored : kNotRestored);
}

}  // namespace quorvin::connections
