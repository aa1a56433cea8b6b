// The install of the desktop plugin on fixture homes: what a fresh install leaves, what it never
// touches, and each refusal with nothing written.
#include "app/connections/codex-desktop/DesktopConnectionPreflight.h"
#include "app/connections/common/MoveItemsAside.h"
#include "app/connections/common/UsersFileFault.h"
#include "app/support/FileOperationFaults.h"
#include "app/support/Sha256.h"
#include "tests/app/connections/codex-desktop/DesktopPluginFixture.h"

#include <cerrno>
#include <csignal>
#include <sys/resource.h>

namespace quorvin::testing {
namespace {

using connections::DesktopPluginInstaller;

class DesktopPluginInstallTest : public DesktopPluginFixture {
protected:
    // Everything the install may write: home's plugin and catalogue folders and the validation folder.
    std::map<std::string, std::string> state() const {
        auto files = snapshot(home / "plugins");
        for (const auto& [path, content] : snapshot(home / ".agents")) files[".agents/" + path] = content;
        for (const auto& [path, content] : snapshot(installer.validationDirectory())) files["validation/" + path] = content;
        return files;
    }
};

TEST_F(DesktopPluginInstallTest, freshInstallBuildsThePluginListsItAndPreparesTheValidationFolder) {
    installer.install();

    const auto entries = catalogueJson()["plugins"];
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], nlohmann::json::parse(R"({"name": "velmoraine-desktop-connection",
        "source": {"source": "local", "path": "./plugins/velmoraine-desktop-connection"},
        "policy": {"installation": "AVAILABLE", "authentication": "ON_INSTALL"}, "category": "Productivity"})"));
    EXPECT_EQ(catalogueJson()["name"], "personal");
    EXPECT_EQ(catalogueJson()["interface"]["displayName"], "Personal");

    EXPECT_EQ(readText(plugin() / "scripts/DesktopHook"), kProgram);
    EXPECT_EQ(modeOf(plugin() / "scripts/DesktopHook"), 0700u);
    const auto digest = readText(plugin() / "scripts/DesktopHook.sha256");
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(digest, support::sha256Hex(kProgram));
    EXPECT_EQ(readText(plugin() / "assets/quorvin.png"), readText(resources / "assets/quorvin.png"));
    EXPECT_EQ(modeOf(plugin()), 0700u);
    EXPECT_EQ(modeOf(plugin() / "assets"), 0700u);
    EXPECT_EQ(modeOf(plugin() / ".codex-plugin"), 0700u);
    EXPECT_EQ(nlohmann::json::parse(readText(plugin() / ".codex-plugin/plugin.json")),
              nlohmann::json::parse(readText(resources / "plugin.json")));
    EXPECT_EQ(nlohmann::json::parse(readText(plugin() / "hooks/hooks.json")),
              (nlohmann::json{{"hooks", DesktopPluginInstaller::hooksDocument(installer.hookCommand())}}));

    const auto control = nlohmann::json::parse(readText(installer.controlFile()));
    EXPECT_EQ(control["enabled"], false);
    EXPECT_TRUE(control["since"].is_number_float());
    EXPECT_EQ(modeOf(installer.eventsDirectory()), 0700u);
    EXPECT_EQ(modeOf(installer.validationDirectory()), 0700u);

    EXPECT_EQ(connections::validateDesktopPlugin(plugin()), std::nullopt);
    EXPECT_FALSE(installer.needsUpdate(std::nullopt));
    for (const auto& entry : fs::directory_iterator(home / "plugins")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".velmoraine-setup-"));
    }
    EXPECT_FALSE(fs::exists(installer.backupsDirectory())) << "nothing to back up without a catalogue";
}

TEST_F(DesktopPluginInstallTest, secondInstallChangesNothingAndAnExistingControlFileStaysByteForByte) {
    writeText(installer.controlFile(), R"({"enabled": true, "since": 5})");
    installer.install();
    const auto before = state();
    installer.install();
    EXPECT_EQ(state(), before);
    EXPECT_EQ(readText(installer.controlFile()), R"({"enabled": true, "since": 5})");
}

TEST_F(DesktopPluginInstallTest, existingCatalogueKeepsForeignEntriesAndIsSavedOnceBeforeTheWrite) {
    const std::string original =
        R"({"name": "mine", "extra": {"keep": 1}, "plugins": [{"name": "other", "source": {"source": "local", "path": "./x"}}]})";
    writeText(catalogue(), original, fs::perms(0640));
    installer.install();
    const auto written = catalogueJson();
    EXPECT_EQ(written["extra"], nlohmann::json({{"keep", 1}}));
    ASSERT_EQ(written["plugins"].size(), 2u);
    EXPECT_EQ(written["plugins"][0]["name"], "other");
    EXPECT_EQ(written["plugins"][1]["name"], "velmoraine-desktop-connection");
    EXPECT_EQ(modeOf(catalogue()), 0640u) << "the client's file keeps its mode";
    std::vector<std::string> backups;
    for (const auto& entry : fs::directory_iterator(installer.backupsDirectory())) backups.push_back(readText(entry.path()));
    EXPECT_EQ(backups, std::vector<std::string>{original});
}

// A catalogue or plugin folder that cannot be looked up is not taken for missing: the install stops
// with its name, and the user's catalogue is never replaced by a fresh one.
TEST_F(DesktopPluginInstallTest, anItemThatCannotBeLookedUpStopsTheInstallWithItsName) {
    struct Case {
        const char* what;
        fs::path refused;
        std::string shown;
    };
    const Case cases[] = {
        {"the catalogue", catalogue(), "无法查看 ~/.agents/plugins/marketplace.json：磁盘读写出错。"},
        {"the plugin folder", plugin(), "无法查看 ~/plugins/velmoraine-desktop-connection：磁盘读写出错。"},
    };
    writeText(catalogue(), R"({"name": "personal", "plugins": [{"name": "zeta"}]})");
    const auto before = state();
    for (const auto& [what, refused, shown] : cases) {
        SCOPED_TRACE(what);
        support::setFileOperationFault([refused = refused.string()](support::FileOperation operation, const std::string& path) {
            return operation == support::FileOperation::examine && path == refused ? EIO : 0;
        });
        std::string told;
        try {
            installer.install();
        } catch (const connections::UsersFileFault& fault) {
            told = fault.what();
        }
        support::setFileOperationFault({});
        EXPECT_EQ(told, shown);
        EXPECT_EQ(state(), before);
    }
}

TEST_F(DesktopPluginInstallTest, catalogueChangedWhileInstallingIsRefusedAndLeftAsTheOtherProgramWroteIt) {
    writeText(catalogue(), R"({"name": "personal", "plugins": []})");
    const std::string changed = R"({"name": "personal", "plugins": [], "changed": true})";
    installer.setCheckpoint([&](const std::string& moment) {
        if (moment == "install-catalogue") writeText(catalogue(), changed);
    });
    EXPECT_EQ(refusal([&] { installer.install(); }), "个人插件目录刚被其他程序修改；未改动现有目录，请重试。");
    EXPECT_EQ(readText(catalogue()), changed);
}

TEST_F(DesktopPluginInstallTest, catalogueCreatedWhileInstallingIsRefusedAndKept) {
    installer.setCheckpoint([&](const std::string& moment) {
        if (moment == "install-catalogue") writeText(catalogue(), R"({"name": "late", "plugins": []})");
    });
    EXPECT_EQ(refusal([&] { installer.install(); }), "个人插件目录刚被其他程序修改；未改动现有目录，请重试。");
    EXPECT_EQ(readText(catalogue()), R"({"name": "late", "plugins": []})");
}

struct LinkCase {
    std::string location;  // relative to home, or "validation"/"support" for those folders
};

class InstallLinkTest : public DesktopPluginInstallTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(InstallLinkTest, aSymbolicLinkAtACheckedLocationRefusesBeforeAnythingIsWritten) {
    fs::path location = home / GetParam().location;
    if (GetParam().location == "support") location = installer.applicationSupport();
    if (GetParam().location == "validation") location = installer.validationDirectory();
    writeText(catalogue(), R"({"name": "personal", "plugins": []})");
    fs::create_directories(home / "elsewhere");
    fs::create_directories(location.parent_path());
    if (fs::exists(location)) fs::remove_all(location);
    fs::create_directory_symlink(home / "elsewhere", location);
    const auto before = state();
    EXPECT_EQ(refusal([&] { installer.install(); }), "连接目录使用了符号链接，请手动检查；未替换已有配置。");
    EXPECT_EQ(state(), before);
    EXPECT_TRUE(fs::is_empty(home / "elsewhere"));
}

INSTANTIATE_TEST_SUITE_P(Locations, InstallLinkTest,
                         ::testing::Values(LinkCase{"plugins"}, LinkCase{"plugins/velmoraine-desktop-connection"},
                                           LinkCase{".agents/plugins"}, LinkCase{"support"}, LinkCase{"validation"}));

TEST_F(DesktopPluginInstallTest, agentsFolderAsALinkIsRefused) {
    fs::create_directories(home / "elsewhere/plugins");
    fs::create_directory_symlink(home / "elsewhere", home / ".agents");
    EXPECT_EQ(refusal([&] { installer.install(); }), "连接目录使用了符号链接，请手动检查；未替换已有配置。");
    EXPECT_FALSE(fs::exists(plugin()));
}

struct CatalogueCase {
    std::string catalogue;
    std::string refusal;  // "" when accepted
};

class InstallCatalogueTest : public DesktopPluginInstallTest, public ::testing::WithParamInterface<CatalogueCase> {};

TEST_P(InstallCatalogueTest, catalogueNameAndEntriesDecideBeforeAnyWrite) {
    writeText(catalogue(), GetParam().catalogue);
    const auto before = state();
    EXPECT_EQ(refusal([&] { installer.install(); }), GetParam().refusal);
    if (!GetParam().refusal.empty()) {
        EXPECT_EQ(state(), before);
    }
}

const std::string kFormat = "个人插件目录格式无法识别；未改动现有目录。";
const std::string kForeign = "同名插件来自其他位置；请先在客户端确认来源，未覆盖原配置。";
const std::string kOwn = R"({"name": "velmoraine-desktop-connection", "source": {"source": "local", "path": "./plugins/velmoraine-desktop-connection"}})";

INSTANTIATE_TEST_SUITE_P(
    Table, InstallCatalogueTest,
    ::testing::Values(
        CatalogueCase{R"({"name": "Ab_9-z", "plugins": []})", ""},
        CatalogueCase{R"({"name": "my plugins", "plugins": []})", kFormat},
        CatalogueCase{R"({"name": "", "plugins": []})", kFormat},
        CatalogueCase{R"({"name": "namé", "plugins": []})", kFormat},
        CatalogueCase{R"({"name": 7, "plugins": []})", kFormat},
        CatalogueCase{R"({"plugins": []})", kFormat},
        CatalogueCase{R"({"name": "personal"})", kFormat},
        CatalogueCase{R"({"name": "personal", "plugins": [1]})", kFormat},
        CatalogueCase{R"({})", kFormat},
        CatalogueCase{R"([1, 2])", "连接配置不是有效 JSON；保留原文件，请在诊断中检查。"},
        CatalogueCase{std::string(1048576, ' ') + R"({"name": "personal", "plugins": []})",
                      "连接配置不是有效 JSON；保留原文件，请在诊断中检查。"},
        CatalogueCase{R"({"name": "personal", "plugins": [)" + kOwn + "]}", ""},
        CatalogueCase{R"({"name": "personal", "plugins": [)" + kOwn + "," + kOwn + "]}", kForeign},
        CatalogueCase{R"({"name": "personal", "plugins": [{"name": "velmoraine-desktop-connection", "source": {"source": "local", "path": "./plugins/velmoraine-desktop-connection/"}}]})", kForeign},
        CatalogueCase{R"({"name": "personal", "plugins": [{"name": "velmoraine-desktop-connection", "source": {"source": "git", "path": "./plugins/velmoraine-desktop-connection"}}]})", kForeign},
        CatalogueCase{R"({"name": "personal", "plugins": [{"name": "velmoraine-desktop-connection"}]})", kForeign}));

TEST_F(DesktopPluginInstallTest, anExistingPluginFolderMustBeOursAndSound) {
    writeText(plugin() / ".codex-plugin/plugin.json", R"({"name": "someone-else"})");
    EXPECT_EQ(refusal([&] { installer.install(); }), "已有同名目录不是预期插件，未覆盖。");
    EXPECT_FALSE(fs::exists(catalogue()));

    writeText(plugin() / ".codex-plugin/plugin.json", R"({"name": "velmoraine-desktop-connection"})");
    EXPECT_EQ(refusal([&] { installer.install(); }), "未找到有效桌面插件配置 · 请重新安装桌面连接插件");
    EXPECT_FALSE(fs::exists(catalogue()));
    EXPECT_FALSE(fs::exists(installer.controlFile()));
}

TEST_F(DesktopPluginInstallTest, existingSoundPluginAndEntryOnlyGetTheMissingValidationFiles) {
    installer.install();
    fs::remove_all(installer.validationDirectory());
    const auto plugins = snapshot(home / "plugins");
    const auto catalogueBytes = readText(catalogue());
    installer.install();
    EXPECT_EQ(snapshot(home / "plugins"), plugins);
    EXPECT_EQ(readText(catalogue()), catalogueBytes);
    EXPECT_TRUE(fs::exists(installer.controlFile()));
    EXPECT_TRUE(fs::is_directory(installer.eventsDirectory()));
}

struct SourceCase {
    std::string name;
    std::function<void(const fs::path& resources, const fs::path& helper)> damage;
    std::string refusal;
};

class InstallSourceTest : public DesktopPluginInstallTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(InstallSourceTest, unusableBundleSourcesRefuseWithNothingWritten) {
    GetParam().damage(resources, helper);
    EXPECT_EQ(refusal([&] { installer.install(); }), GetParam().refusal);
    EXPECT_FALSE(fs::exists(home / "plugins"));
    EXPECT_FALSE(fs::exists(catalogue()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstallSourceTest,
    ::testing::Values(
        SourceCase{"missingProgram", [](const fs::path&, const fs::path& h) { fs::remove(h); },
                   "未找到 Quorvin 随附的桌面连接组件，请重新获取完整的 Quorvin 应用。"},
        SourceCase{"notExecutable", [](const fs::path&, const fs::path& h) { fs::permissions(h, fs::perms(0644)); },
                   "未找到 Quorvin 随附的桌面连接组件，请重新获取完整的 Quorvin 应用。"},
        SourceCase{"emptyProgram", [](const fs::path&, const fs::path& h) { writeText(h, "", fs::perms(0755)); },
                   "Quorvin 随附的桌面连接组件不完整。"},
        SourceCase{"iconOfOneMebibyte",
                   [](const fs::path& r, const fs::path&) { writeText(r / "assets/quorvin.png", std::string(1048576, 'x')); },
                   "桌面连接文件类型或大小异常；未更新原文件。"},
        SourceCase{"manifestNotAnObject", [](const fs::path& r, const fs::path&) { writeText(r / "plugin.json", "[]"); },
                   "连接配置不是有效 JSON；保留原文件，请在诊断中检查。"}),
    [](const auto& info) { return info.param.name; });

TEST_F(DesktopPluginInstallTest, aFailedIconWriteLeavesNoTemporaryFolderAndNoPluginFolder) {
    // An icon larger than the file-size limit fails its write after every other plugin file was
    // written into the temporary folder.
    writeText(resources / "assets/quorvin.png", std::string(600000, 'p'));
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = 100000;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    std::string failure;
    try {
        installer.install();
    } catch (const fs::filesystem_error& error) {
        failure = error.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_NE(failure.find("quorvin.png"), std::string::npos) << failure;
    ASSERT_TRUE(fs::exists(home / "plugins"));
    EXPECT_TRUE(fs::is_empty(home / "plugins"));
    EXPECT_FALSE(fs::exists(catalogue()));
}

TEST_F(DesktopPluginInstallTest, aPluginFolderThatAppearsBeforeTheMoveIsNeverReplaced) {
    const fs::path from = home / "prepared";
    const fs::path to = home / "taken";
    writeText(from / "file", "new");
    writeText(to / "file", "theirs");
    EXPECT_THROW(connections::moveWithoutReplacing(from, to), fs::filesystem_error);
    EXPECT_EQ(readText(to / "file"), "theirs");
    EXPECT_EQ(readText(from / "file"), "new");
}

}  // namespace
}  // namespace quorvin::testing
