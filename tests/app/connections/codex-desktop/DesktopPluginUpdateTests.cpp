// The update plan of an installed plugin and its application: what is recognised, what is
// refused, and each phase of the update failing in turn with the right outcome sentence.
#include "app/connections/codex-desktop/DesktopConnectionPreflight.h"
#include "app/support/FileOperationFaults.h"
#include "app/support/Sha256.h"
#include "tests/app/connections/codex-desktop/DesktopPluginFixture.h"

namespace quorvin::testing {
namespace {

using connections::DesktopPluginInstaller;
using connections::SourceFile;

const std::string kComponent = "桌面连接组件有本地修改；已保留，请手动确认后再更新。";
const std::string kRestored = "桌面连接更新未完成，原文件已恢复；请重试。";
const std::string kNotRestored = "桌面连接更新未完成，部分文件无法安全恢复；原文件已备份，请检查后重试。";

class DesktopPluginUpdateTest : public DesktopPluginFixture {
protected:
    void SetUp() override { installer.install(); }

    void editManifest(const fs::path& path, const std::function<void(nlohmann::json&)>& edit) {
        auto manifest = nlohmann::json::parse(readText(path));
        edit(manifest);
        writeText(path, manifest.dump(2));
    }
    void setInstalledVersion(const std::string& version) {
        editManifest(plugin() / ".codex-plugin/plugin.json", [&](nlohmann::json& m) { m["version"] = version; });
    }

    // The earlier scripts, as the earlier Node form's plugin kept them and this build carries them.
    void addEarlierScripts() {
        for (const std::string name : {"desktop-hook-probe.mjs", "desktop-experiment-hook.mjs"}) {
            writeText(resources / name, "// " + name + " source");
            writeText(plugin() / "scripts" / name, "// " + name + " source");
        }
    }
    // The plugin as the earlier Node form left it (version 0.1.2), its hooks running `node`.
    std::string makeEarlierNodeForm(const fs::path& node) {
        const std::string command = "'" + node.string() + "' \"${PLUGIN_ROOT}/scripts/desktop-experiment-hook.mjs\" '" +
                                    installer.validationDirectory().string() + "'";
        writeText(plugin() / "hooks/hooks.json", hooksWith(command));
        addEarlierScripts();
        fs::remove(plugin() / "scripts/DesktopHook");
        fs::remove(plugin() / "scripts/DesktopHook.sha256");
        setInstalledVersion("0.1.2");
        return command;
    }
    static std::string hooksWith(const std::string& command) {
        return nlohmann::json{{"hooks", DesktopPluginInstaller::hooksDocument(command)}}.dump();
    }
    static std::vector<std::string> plannedPaths(const connections::SourceUpdate& plan) {
        std::vector<std::string> paths;
        for (const auto& file : plan.files) paths.push_back(file.relativePath);
        return paths;
    }

    const SourceFile& planned(const connections::SourceUpdate& plan, const std::string& relativePath) {
        for (const auto& file : plan.files) {
            if (file.relativePath == relativePath) return file;
        }
        throw std::runtime_error("not planned: " + relativePath);
    }

    std::vector<fs::path> updateBackups() const {
        std::vector<fs::path> found;
        if (!fs::exists(installer.backupsDirectory())) return found;
        for (const auto& entry : fs::directory_iterator(installer.backupsDirectory())) {
            if (entry.path().filename().string().starts_with("source-update-")) found.push_back(entry.path());
        }
        return found;
    }

    bool componentLeft() const {
        for (const auto& entry : fs::recursive_directory_iterator(plugin())) {
            const auto name = entry.path().filename().string();
            if (name.starts_with(".quorvin-component-") || name.starts_with(".quorvin-icon-")) return true;
        }
        return false;
    }

    std::optional<fs::path> update() {
        return installer.applyUpdate(std::nullopt, link, write);
    }

    DesktopPluginInstaller::LinkFile link = DesktopPluginInstaller::linkFile;
    DesktopPluginInstaller::WriteFile write = DesktopPluginInstaller::writeFileAtomically;
};

TEST_F(DesktopPluginUpdateTest, anUntouchedPluginPlansNoChangeAndTheUpdateLeavesNoTrace) {
    const auto plan = installer.planUpdate(std::nullopt, false);
    for (const auto& file : plan.files) EXPECT_EQ(file.original, file.replacement) << file.relativePath;
    EXPECT_FALSE(plan.repairRequired);
    EXPECT_FALSE(installer.needsUpdate(std::nullopt));
    EXPECT_FALSE(installer.helperUpdateAvailable(std::nullopt));
    const auto before = snapshot(home.path());
    EXPECT_EQ(update(), std::nullopt);
    EXPECT_EQ(snapshot(home.path()), before);
}

TEST_F(DesktopPluginUpdateTest, aDeletedProgramIsPlannedFromTheBundleAndCreatedThroughALink) {
    fs::remove(plugin() / "scripts/DesktopHook");
    const auto plan = installer.planUpdate(std::nullopt, false);
    const auto& program = planned(plan, "scripts/DesktopHook");
    EXPECT_EQ(program.replacement, kProgram);
    EXPECT_EQ(program.permissions, 0700u);
    EXPECT_EQ(planned(plan, "scripts/DesktopHook.sha256").replacement, support::sha256Hex(kProgram));
    EXPECT_FALSE(planned(plan, "scripts/DesktopHook.sha256").needsWrite());
    EXPECT_TRUE(plan.repairRequired);
    EXPECT_TRUE(installer.helperUpdateAvailable(std::nullopt));

    const auto backup = update();
    ASSERT_TRUE(backup);
    EXPECT_EQ(readText(plugin() / "scripts/DesktopHook"), kProgram);
    EXPECT_EQ(modeOf(plugin() / "scripts/DesktopHook"), 0700u);
    EXPECT_EQ(nlohmann::json::parse(readText(*backup / "source-state.json"))["absentPaths"],
              nlohmann::json::array({"scripts/DesktopHook"}));
    EXPECT_EQ(readText(*backup / "scripts/DesktopHook.sha256"), support::sha256Hex(kProgram));
    EXPECT_FALSE(componentLeft());
    EXPECT_FALSE(installer.needsUpdate(std::nullopt));
}

TEST_F(DesktopPluginUpdateTest, aMissingDigestFileIsCreatedAndListedAsAbsent) {
    fs::remove(plugin() / "scripts/DesktopHook.sha256");
    const auto backup = update();
    ASSERT_TRUE(backup);
    EXPECT_EQ(readText(plugin() / "scripts/DesktopHook.sha256"), support::sha256Hex(kProgram));
    EXPECT_EQ(nlohmann::json::parse(readText(*backup / "source-state.json"))["absentPaths"],
              nlohmann::json::array({"scripts/DesktopHook.sha256"}));
    EXPECT_FALSE(componentLeft());
}

TEST_F(DesktopPluginUpdateTest, programAndDigestMustAgree) {
    writeText(plugin() / "scripts/DesktopHook", kProgram + "#", fs::perms(0700));
    EXPECT_EQ(refusal([&] { installer.planUpdate(std::nullopt, false); }), kComponent);
    writeText(plugin() / "scripts/DesktopHook.sha256", support::sha256Hex(kProgram + "#"));
    EXPECT_FALSE(installer.planUpdate(std::nullopt, false).repairRequired) << "a consistent pair counts as intact";
    writeText(plugin() / "scripts/DesktopHook.sha256", support::sha256Hex(kProgram + "#") + "\n");
    EXPECT_EQ(refusal([&] { installer.planUpdate(std::nullopt, false); }), kComponent);
    fs::remove(plugin() / "scripts/DesktopHook");
    writeText(plugin() / "scripts/DesktopHook.sha256", "not a digest");
    EXPECT_EQ(refusal([&] { installer.planUpdate(std::nullopt, false); }), kComponent);
}

TEST_F(DesktopPluginUpdateTest, aLostExecuteBitIsDueAndTheUpdateRestoresIt) {
    fs::permissions(plugin() / "scripts/DesktopHook", fs::perms(0600));
    const auto plan = installer.planUpdate(std::nullopt, false);
    EXPECT_TRUE(plan.repairRequired);
    EXPECT_EQ(planned(plan, "scripts/DesktopHook").replacement, kProgram);
    EXPECT_EQ(planned(plan, "scripts/DesktopHook").permissions, 0600u);
    const auto backup = update();
    ASSERT_TRUE(backup);
    EXPECT_EQ(modeOf(plugin() / "scripts/DesktopHook"), 0700u);
    EXPECT_EQ(readText(*backup / "scripts/DesktopHook"), kProgram);
    EXPECT_EQ(modeOf(*backup / "scripts/DesktopHook"), 0600u);
}

struct VersionCase {
    std::string installed;
    std::string source;
    std::optional<bool> due;  // nullopt: refused
};

class UpdateVersionTest : public DesktopPluginUpdateTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(UpdateVersionTest, versionsCompareNumericallyAgainstTheSource) {
    setInstalledVersion(GetParam().installed);
    editManifest(resources / "plugin.json", [&](nlohmann::json& m) { m["version"] = GetParam().source; });
    if (GetParam().due) {
        EXPECT_EQ(installer.needsUpdate(std::nullopt), *GetParam().due);
    } else {
        EXPECT_EQ(refusal([&] { installer.needsUpdate(std::nullopt); }), "桌面插件版本无法验证；已保留原文件。");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UpdateVersionTest,
                         ::testing::Values(VersionCase{"1.0.10", "1.0.9", std::nullopt}, VersionCase{"1.0.9", "1.0.10", true},
                                           VersionCase{"1.0.0", "1.0.0", false}, VersionCase{"1.0", "1.0.0", std::nullopt},
                                           VersionCase{"v1.0.0", "1.0.0", std::nullopt},
                                           VersionCase{"1.0.0.0", "1.0.0", std::nullopt},
                                           VersionCase{"1..0", "1.0.0", std::nullopt},
                                           VersionCase{"1.0.0\n", "1.0.0", std::nullopt},
                                           VersionCase{" 1.0.0", "1.0.0", std::nullopt},
                                           // Runs of any length, each compared as a number.
                                           VersionCase{"0.0." + std::string(500000, '0') + "1", "0.0.2", true},
                                           VersionCase{std::string(500000, '9') + ".0.0", "1.0.0", std::nullopt},
                                           VersionCase{"1.0." + std::string(500000, '0') + "x", "1.0.0", std::nullopt}));

// Without the hook program, the digest file left behind is taken for ours only in the shape we
// write: 64 lowercase hexadecimal digits, nothing around them, judged whatever the file's length.
TEST_F(DesktopPluginUpdateTest, aDigestWithoutItsProgramIsJudgedByItsShape) {
    const std::string digest = support::sha256Hex("another program");
    struct Case {
        const char* what;
        std::string text;
        bool taken;
    };
    const Case cases[] = {
        {"a digest", digest, true},
        {"upper case", "AB" + digest.substr(2), false},
        {"one digit short", digest.substr(1), false},
        {"with a line end", digest + "\n", false},
        {"500,000 digits", std::string(500000, 'a'), false},
        {"500,000 digits then a digest", std::string(500000, 'a') + digest, false},
    };
    fs::remove(plugin() / "scripts/DesktopHook");
    for (const auto& [what, text, taken] : cases) {
        SCOPED_TRACE(what);
        writeText(plugin() / "scripts/DesktopHook.sha256", text);
        EXPECT_EQ(refusal([&] { installer.planUpdate(std::nullopt, false); }), taken ? "" : kComponent);
    }
}

TEST_F(DesktopPluginUpdateTest, theEarlierNodeFormWithAWorkingNodeKeepsItsHooks) {
    const auto node = home / "tools/node";
    writeText(node, "#!/bin/sh\n", fs::perms(0755));
    makeEarlierNodeForm(node);
    const auto plan = installer.planUpdate(std::nullopt, false);
    EXPECT_EQ(plannedPaths(plan), (std::vector<std::string>{"scripts/desktop-hook-probe.mjs",
                                                            "scripts/desktop-experiment-hook.mjs", ".codex-plugin/plugin.json"}));
    EXPECT_EQ(nlohmann::json::parse(planned(plan, ".codex-plugin/plugin.json").replacement)["version"], "0.1.3");
    EXPECT_TRUE(plan.repairRequired);

    writeText(plugin() / "scripts/desktop-hook-probe.mjs", "// changed by hand");
    EXPECT_EQ(refusal([&] { installer.planUpdate(std::nullopt, false); }),
              "桌面连接脚本有本地修改；已保留，请手动确认后再更新。");

    // A build that does not carry the earlier scripts refuses in a sentence and changes nothing.
    writeText(plugin() / "scripts/desktop-hook-probe.mjs", "// desktop-hook-probe.mjs source");
    fs::remove(resources / "desktop-experiment-hook.mjs");
    EXPECT_EQ(refusal([&] { installer.planUpdate(std::nullopt, false); }),
              "本应用未附带旧版桌面插件的脚本，无法更新旧版插件；已保留原文件。");
    EXPECT_EQ(readText(plugin() / "scripts/desktop-experiment-hook.mjs"), "// desktop-experiment-hook.mjs source");
}

// The earlier Node form whose node is gone: the plan moves it to the current hook program, keeping
// the earlier scripts as they are, and the update leaves a plugin the client can run.
TEST_F(DesktopPluginUpdateTest, theEarlierNodeFormWithoutItsNodeIsMigratedToTheHookProgram) {
    const std::string command = makeEarlierNodeForm(home / "tools/gone/node");

    const auto plan = installer.planUpdate(std::nullopt, false);
    EXPECT_EQ(plannedPaths(plan), (std::vector<std::string>{"scripts/desktop-hook-probe.mjs",
                                                            "scripts/desktop-experiment-hook.mjs", "scripts/DesktopHook",
                                                            "scripts/DesktopHook.sha256", ".codex-plugin/plugin.json",
                                                            "hooks/hooks.json"}));
    EXPECT_TRUE(plan.repairRequired);
    EXPECT_EQ(nlohmann::json::parse(planned(plan, "hooks/hooks.json").replacement)["hooks"],
              DesktopPluginInstaller::hooksDocument(installer.hookCommand()));
    EXPECT_EQ(planned(plan, "scripts/DesktopHook").replacement, kProgram);

    ASSERT_TRUE(update());
    EXPECT_EQ(nlohmann::json::parse(readText(plugin() / "hooks/hooks.json"))["hooks"],
              DesktopPluginInstaller::hooksDocument(installer.hookCommand()));
    EXPECT_EQ(readText(plugin() / "scripts/DesktopHook"), kProgram);
    EXPECT_EQ(readText(plugin() / "scripts/desktop-hook-probe.mjs"), "// desktop-hook-probe.mjs source");
    EXPECT_EQ(connections::validateDesktopPlugin(plugin()), std::nullopt);
    EXPECT_FALSE(installer.planUpdate(std::nullopt, false).repairRequired);

    // A hook program found next to the earlier form is not ours to replace.
    writeText(plugin() / "hooks/hooks.json", hooksWith(command));
    EXPECT_EQ(refusal([&] { installer.planUpdate(std::nullopt, false); }), kComponent);
}

// Hooks that are neither current nor the earlier Node form.
TEST_F(DesktopPluginUpdateTest, hooksOfNeitherFormAreRefusedOrKeptAtTheEarlierVersion) {
    const auto relocated = home / "Apps/ChatGPT.app";
    writeText(relocated / "Contents/MacOS/ChatGPT", "", fs::perms(0755));
    writeText(relocated / "Contents/Resources/codex", "#!/bin/sh\n", fs::perms(0755));
    writeText(relocated / "Contents/Info.plist",
              R"(<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleIdentifier</key>)"
              R"(<string>com.openai.codex</string></dict></plist>)");
    // The current program with a different folder: a command that still runs here.
    const std::string working = "\"${PLUGIN_ROOT}/scripts/DesktopHook\" '/elsewhere'";
    struct Case {
        const char* name;
        std::string hooks;
        std::optional<fs::path> application;
        std::string refusal;  // "" : planned at the earlier version
    };
    addEarlierScripts();
    const Case cases[] = {
        {"a custom command with a relocated client", hooksWith(working), relocated,
         "旧版桌面插件使用了自定义命令，请检查它能否识别当前客户端位置。"},
        {"a command changed by hand", hooksWith("echo mine"), std::nullopt,
         "桌面插件命令有本地修改；请先确认原配置，未覆盖。"},
        {"a custom command that works", hooksWith(working), std::nullopt, ""},
        {"hooks that are no object", R"({"hooks": []})", std::nullopt, "桌面插件命令格式无法验证；已保留原文件。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(plugin() / "hooks/hooks.json", c.hooks);
        setInstalledVersion("0.1.2");
        if (!c.refusal.empty()) {
            EXPECT_EQ(refusal([&] { installer.planUpdate(c.application, false); }), c.refusal);
            continue;
        }
        const auto plan = installer.planUpdate(c.application, false);
        EXPECT_EQ(plannedPaths(plan), (std::vector<std::string>{"scripts/desktop-hook-probe.mjs",
                                                                "scripts/desktop-experiment-hook.mjs", ".codex-plugin/plugin.json"}))
            << "hooks and program stay";
        EXPECT_EQ(nlohmann::json::parse(planned(plan, ".codex-plugin/plugin.json").replacement)["version"], "0.1.3");
    }
}

// An icon the user changed is never replaced by an update.
TEST_F(DesktopPluginUpdateTest, aChangedIconRefusesTheUpdate) {
    writeText(plugin() / "assets/quorvin.png", "my own picture");
    const auto before = snapshot(plugin());
    EXPECT_EQ(refusal([&] { installer.planUpdate(std::nullopt, true); }),
              "桌面连接图标有本地修改；已保留，请手动确认后再更新。");
    EXPECT_EQ(refusal([&] { update(); }), "桌面连接图标有本地修改；已保留，请手动确认后再更新。");
    EXPECT_EQ(snapshot(plugin()), before);
}

TEST_F(DesktopPluginUpdateTest, catalogueAndManifestMustStillNameOurPlugin) {
    const std::string own = R"({"name": "velmoraine-desktop-connection", "source": {"source": "local", "path": "./plugins/velmoraine-desktop-connection"}})";
    writeText(catalogue(), R"({"name": "personal", "plugins": [)" + own + "," + own + "]}");
    EXPECT_EQ(refusal([&] { installer.planUpdate(std::nullopt, false); }), "桌面插件来源不匹配；未覆盖已有连接。");
    writeText(catalogue(), R"({"name": "bad name", "plugins": []})");
    EXPECT_EQ(refusal([&] { installer.planUpdate(std::nullopt, false); }), "个人插件目录无法验证；未更新桌面连接。");
    writeText(catalogue(), R"({"name": "personal", "plugins": [)" + own + "]}");
    editManifest(plugin() / ".codex-plugin/plugin.json", [](nlohmann::json& m) { m["name"] = "other"; });
    EXPECT_EQ(refusal([&] { installer.planUpdate(std::nullopt, false); }), "桌面插件身份或更新版本无法验证；保留原文件。");
}

TEST_F(DesktopPluginUpdateTest, knownEarlierManifestTextsAreRefreshedAndTheUsersOwnAreKept) {
    editManifest(plugin() / ".codex-plugin/plugin.json", [](nlohmann::json& m) {
        m["interface"]["displayName"] = "Velmoraine 桌面连接";
        m["interface"]["shortDescription"] = "my own words";
        m["interface"]["defaultPrompt"] = "只回复：连接验证完成。";
        m["interface"].erase("logo");
    });
    const auto plan = installer.planUpdate(std::nullopt, true);
    const auto manifest = nlohmann::json::parse(planned(plan, ".codex-plugin/plugin.json").replacement);
    const auto source = nlohmann::json::parse(readText(resources / "plugin.json"));
    EXPECT_EQ(manifest["interface"]["displayName"], source["interface"]["displayName"]);
    EXPECT_EQ(manifest["interface"]["shortDescription"], "my own words");
    EXPECT_EQ(manifest["interface"]["defaultPrompt"], source["interface"]["defaultPrompt"]);
    EXPECT_EQ(manifest["interface"]["logo"], "./assets/quorvin.png");
    EXPECT_FALSE(plan.repairRequired) << "refreshed texts alone do not make an update due";
}

TEST_F(DesktopPluginUpdateTest, noPluginFolderMeansNoUpdateButALinkStillRefuses) {
    fs::remove_all(plugin());
    EXPECT_FALSE(installer.needsUpdate(std::nullopt));
    fs::create_directories(home / "elsewhere");
    fs::create_directory_symlink(home / "elsewhere", plugin());
    EXPECT_EQ(refusal([&] { installer.needsUpdate(std::nullopt); }), "桌面连接目录使用了符号链接；未更新，请先检查原文件。");
}

TEST_F(DesktopPluginUpdateTest, aCatalogueEditedAfterThePlanStopsBeforeAnyPluginWrite) {
    fs::permissions(plugin() / "scripts/DesktopHook", fs::perms(0600));
    installer.setCheckpoint([&](const std::string& moment) {
        if (moment == "update-checks") writeText(catalogue(), readText(catalogue()) + " ");
    });
    const auto before = snapshot(plugin());
    EXPECT_EQ(refusal([&] { update(); }), "桌面连接刚被其他程序修改；已保留备份，未继续更新。");
    EXPECT_EQ(snapshot(plugin()), before);
    EXPECT_EQ(modeOf(plugin() / "scripts/DesktopHook"), 0600u);
    ASSERT_EQ(updateBackups().size(), 1u);
    EXPECT_TRUE(fs::exists(updateBackups()[0] / "scripts/DesktopHook"));
}

TEST_F(DesktopPluginUpdateTest, aLinkedBackupsFolderRefusesBeforeAnyBackup) {
    fs::permissions(plugin() / "scripts/DesktopHook", fs::perms(0600));
    fs::create_directories(home / "elsewhere");
    fs::create_directory_symlink(home / "elsewhere", installer.backupsDirectory());
    EXPECT_EQ(refusal([&] { update(); }), "桌面连接备份目录使用了符号链接；未更新原文件。");
    EXPECT_TRUE(fs::is_empty(home / "elsewhere"));
}

TEST_F(DesktopPluginUpdateTest, aFileChangedAfterTheFirstWriteIsRestoredCompletely) {
    fs::permissions(plugin() / "scripts/DesktopHook", fs::perms(0600));
    setInstalledVersion("0.9.0");
    const auto manifestPath = plugin() / ".codex-plugin/plugin.json";
    int writes = 0;
    write = [&](const std::string& bytes, const fs::path& to) {
        DesktopPluginInstaller::writeFileAtomically(bytes, to);
        if (++writes == 1) writeText(manifestPath, readText(manifestPath) + "\n");
    };
    const auto edited = readText(manifestPath) + "\n";
    EXPECT_EQ(refusal([&] { update(); }), kRestored);
    EXPECT_EQ(modeOf(plugin() / "scripts/DesktopHook"), 0600u) << "the program is back as it was";
    EXPECT_EQ(readText(manifestPath), edited) << "the other program's change is kept";
}

TEST_F(DesktopPluginUpdateTest, aNewFileReplacedByTheUserIsNeverRemoved) {
    fs::remove(plugin() / "scripts/DesktopHook");
    fs::remove(plugin() / "scripts/DesktopHook.sha256");
    setInstalledVersion("0.9.0");
    write = [&](const std::string&, const fs::path&) {
        const auto program = plugin() / "scripts/DesktopHook";
        // A new file takes the program's place while the old one still exists: a new inode.
        writeText(plugin() / "scripts/replacement", readText(program), fs::perms(0700));
        fs::rename(plugin() / "scripts/replacement", program);
        throw std::runtime_error("write failed");
    };
    EXPECT_EQ(refusal([&] { update(); }), kNotRestored);
    EXPECT_EQ(readText(plugin() / "scripts/DesktopHook"), kProgram);
    EXPECT_FALSE(fs::exists(plugin() / "scripts/DesktopHook.sha256")) << "the file the update created is taken back";
    EXPECT_FALSE(componentLeft());
}

TEST_F(DesktopPluginUpdateTest, aFailedLinkLeavesNoTemporaryComponentFile) {
    fs::remove(plugin() / "scripts/DesktopHook.sha256");
    installer.setCheckpoint([&](const std::string& moment) {
        if (moment == "update-link:scripts/DesktopHook.sha256") writeText(plugin() / "scripts/DesktopHook.sha256", "theirs");
    });
    // The link the other program's file refused is named, in place of the bare request to retry.
    EXPECT_EQ(refusal([&] { update(); }),
              "桌面连接更新未完成，部分文件无法安全恢复；原文件已备份。"
              "无法写入 ~/plugins/velmoraine-desktop-connection/scripts/DesktopHook.sha256：同名的文件已存在。");
    EXPECT_FALSE(componentLeft());
    EXPECT_EQ(readText(plugin() / "scripts/DesktopHook.sha256"), "theirs");
}

// A write the system refuses never happened: the file keeps its bytes, nothing needs undoing (and
// writing it back would be refused alike), and the user reads which file and why.
TEST_F(DesktopPluginUpdateTest, aRefusedWriteLeavesTheFileAsItWasAndIsNamed) {
    setInstalledVersion("0.9.0");
    const auto manifestPath = plugin() / ".codex-plugin/plugin.json";
    const auto manifest = readText(manifestPath);
    support::setFileOperationFault([folder = manifestPath.parent_path().string() + "/"](support::FileOperation operation,
                                                                                         const std::string& path) {
        return operation == support::FileOperation::write && path.starts_with(folder) ? EACCES : 0;
    });
    const auto shown = refusal([&] { update(); });
    support::setFileOperationFault({});
    EXPECT_EQ(shown, "桌面连接更新未完成，原文件已恢复。"
                     "无法写入 ~/plugins/velmoraine-desktop-connection/.codex-plugin/plugin.json：没有权限写入它所在的文件夹。");
    EXPECT_EQ(readText(manifestPath), manifest);
}

TEST_F(DesktopPluginUpdateTest, aFinalVerificationMismatchUndoesEveryWrittenFile) {
    fs::permissions(plugin() / "scripts/DesktopHook", fs::perms(0600));
    setInstalledVersion("0.9.0");
    const auto manifest = readText(plugin() / ".codex-plugin/plugin.json");
    write = [&](const std::string& bytes, const fs::path& to) {
        DesktopPluginInstaller::writeFileAtomically(bytes, to);
        if (to.filename() == "plugin.json") writeText(plugin() / "scripts/DesktopHook.sha256", "junk");
    };
    EXPECT_EQ(refusal([&] { update(); }), kRestored);
    EXPECT_EQ(readText(plugin() / ".codex-plugin/plugin.json"), manifest);
    EXPECT_EQ(modeOf(plugin() / "scripts/DesktopHook"), 0600u);
    EXPECT_EQ(readText(plugin() / "scripts/DesktopHook.sha256"), "junk") << "not the update's to undo";
}

TEST_F(DesktopPluginUpdateTest, aWriteThatLeavesAThirdContentCannotBeUndoneSafely) {
    setInstalledVersion("0.9.0");
    write = [](const std::string& bytes, const fs::path& to) { DesktopPluginInstaller::writeFileAtomically(bytes + " ", to); };
    EXPECT_EQ(refusal([&] { update(); }), kNotRestored);
    ASSERT_EQ(updateBackups().size(), 1u);
    EXPECT_TRUE(fs::exists(updateBackups()[0] / ".codex-plugin/plugin.json"));
}

struct IconFailureCase {
    std::string name;
    bool somethingElseInAssets;
};

class UpdateIconTest : public DesktopPluginUpdateTest, public ::testing::WithParamInterface<IconFailureCase> {};

TEST_P(UpdateIconTest, aFailedIconLinkTakesBackTheAssetsFolderOnlyWhenEmpty) {
    fs::remove_all(plugin() / "assets");
    link = [&](const fs::path&, const fs::path&) {
        if (GetParam().somethingElseInAssets) writeText(plugin() / "assets/other.png", "x");
        throw std::runtime_error("link failed");
    };
    EXPECT_EQ(refusal([&] { update(); }), kRestored);
    EXPECT_EQ(fs::exists(plugin() / "assets"), GetParam().somethingElseInAssets);
    EXPECT_FALSE(componentLeft());
}

INSTANTIATE_TEST_SUITE_P(Table, UpdateIconTest,
                         ::testing::Values(IconFailureCase{"emptyAssets", false}, IconFailureCase{"assetsInUse", true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(DesktopPluginUpdateTest, aMissingIconIsPublishedWithItsFolder) {
    fs::remove_all(plugin() / "assets");
    const auto backup = update();
    ASSERT_TRUE(backup);
    EXPECT_EQ(readText(plugin() / "assets/quorvin.png"), readText(resources / "assets/quorvin.png"));
    EXPECT_EQ(modeOf(plugin() / "assets"), 0700u);
    EXPECT_EQ(nlohmann::json::parse(readText(*backup / "source-state.json"))["absentPaths"],
              nlohmann::json::array({"assets/quorvin.png"}));
    EXPECT_FALSE(componentLeft());
}

}  // namespace
}  // namespace quorvin::testing

namespace quorvin::testing {
namespace {

TEST_F(DesktopPluginUpdateTest, thePreflightNamesTheFirstProblemAndOffersTheUpdateWhenItIsTheRemedy) {
    const connections::DesktopConnectionPreflight sound(installer, std::nullopt);
    EXPECT_EQ(sound.issue, "未找到 Codex 桌面应用；请先安装到“应用程序”文件夹。");
    EXPECT_FALSE(sound.updateAvailable);

    // A file system's own message is for the log: the user reads one sentence naming the file.
    const std::string catalogueText = readText(catalogue());
    fs::remove(catalogue());
    const connections::DesktopConnectionPreflight unreadable(installer, std::nullopt);
    EXPECT_EQ(unreadable.issue, "无法读取 ~/.agents/plugins/marketplace.json：找不到所需的文件或文件夹。");
    EXPECT_FALSE(unreadable.updateAvailable);
    writeText(catalogue(), catalogueText);

    fs::remove(plugin() / "scripts/DesktopHook");
    const connections::DesktopConnectionPreflight repairable(installer, std::nullopt);
    EXPECT_EQ(repairable.issue, "连接插件需要更新。更新后请刷新桌面客户端中的插件，按客户端提示确认。");
    EXPECT_TRUE(repairable.updateAvailable);

    fs::remove_all(plugin());
    const connections::DesktopConnectionPreflight missing(installer, std::nullopt);
    EXPECT_EQ(missing.issue, "未找到有效桌面插件配置 · 请重新安装桌面连接插件");
    EXPECT_FALSE(missing.updateAvailable);
}

}  // namespace
}  // namespace quorvin::testing
