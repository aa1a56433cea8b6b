// The removal of the desktop connection with a scripted client: the order of client commands,
// each refusal before any local change, the catalogue backup and the items moved aside.
#include "app/connections/codex-desktop/DesktopConnectionPreflight.h"
#include "app/connections/common/UsersFileFault.h"
#include "app/support/FileOperationFaults.h"
#include "tests/app/connections/codex-desktop/DesktopPluginFixture.h"
#include "tests/app/connections/common/InterruptedConnection.h"
#include "tests/app/connections/common/UsersFileShapes.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <algorithm>
#include <cerrno>
#include <deque>

namespace quorvin::testing {
namespace {

using connections::DesktopPluginInstaller;

// Answers each client command with the next scripted output (or throws it) and records the calls.
struct ScriptedClient {
    // Answers are used up from the front, so their order is the order of the expected commands. An
    // exception_ptr stands for a command that fails.
    std::deque<std::variant<std::string, std::exception_ptr>> answers;
    // The default value lets a test initialise the struct with the answers alone.
    std::vector<std::vector<std::string>> calls{};

    // The returned command keeps a pointer to this object, so the client must outlive the removal
    // that uses it.
    DesktopPluginInstaller::ClientCommand command() {
        // This lambda is a coroutine: its arguments are copied into the coroutine's frame, but the
        // captured pointer stays in the lambda object. That object must therefore live until the
        // task has finished, which a temporary passed inside run(...) does.
        return [this](std::vector<std::string> arguments) -> QCoro::Task<std::string> {
            // Recorded before the answer is looked up, so a command that nobody scripted also
            // shows in calls.
            calls.push_back(arguments);
            if (answers.empty()) throw std::runtime_error("no scripted answer");
            auto answer = answers.front();
            answers.pop_front();
            // Thrown inside the coroutine, the error is kept in the task and surfaces where the
            // removal awaits it, as a real client's failure would.
            if (auto* error = std::get_if<std::exception_ptr>(&answer)) std::rethrow_exception(*error);
            co_return std::get<std::string>(answer);
        };
    }
};

// Awaits the task and rethrows what it threw; the task's exception never reaches the waiting loop.
struct Outcome {
    std::exception_ptr error;
};

// Takes the task by value so that the coroutine's frame owns it while it is awaited. An empty
// error in the outcome means success.
inline QCoro::Task<Outcome> capture(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        co_return Outcome{std::current_exception()};
    }
    co_return Outcome{};
}

inline void run(QCoro::Task<void> task) {
    // waitFor runs an event loop until the task is done, so a QCoreApplication must exist. The
    // error is rethrown here, after the loop has ended, where the tests' ordinary catch blocks can
    // reach it.
    if (const auto outcome = QCoro::waitFor(capture(std::move(task))); outcome.error) {
        std::rethrow_exception(outcome.error);
    }
}

class DesktopPluginRemovalTest : public DesktopPluginFixture {
protected:
    // The client's list with our plugin installed from the fixture's own plugin folder, the source
    // that the removal accepts as its own. The innermost braces form one object and the pair
    // around them an array with that single entry.
    std::string installedList(const std::string& marketplace = "personal") const {
        return nlohmann::json{{"installed",
                               {{{"pluginId", "velmoraine-desktop-connection@" + marketplace},
                                 {"source", {{"source", "local"}, {"path", plugin().string()}}}}}}}
            .dump();
    }
    static inline const std::string kEmptyList = R"({"installed": [], "available": []})";

    // The removal's refusal text, "" on success; other errors are rethrown.
    std::string removeWith(ScriptedClient& client) {
        return refusal([&] { run(installer.remove(client.command())); });
    }

    // The same command is expected before the client's removal and after it, where it confirms
    // that the plugin is gone.
    std::vector<std::string> listCall(const std::string& marketplace = "personal") const {
        return {"plugin", "list", "--marketplace", marketplace, "--json"};
    }
    std::vector<std::string> removeCall(const std::string& marketplace = "personal") const {
        return {"plugin", "remove", "velmoraine-desktop-connection@" + marketplace, "--json"};
    }

    // Finds saved items by the start of their name. A missing backups folder gives an empty
    // result, since directory_iterator would throw on it. The order is unspecified, so callers
    // compare counts or take the single item.
    std::vector<fs::path> backups(const std::string& prefix) const {
        std::vector<fs::path> found;
        if (!fs::exists(installer.backupsDirectory())) return found;
        for (const auto& entry : fs::directory_iterator(installer.backupsDirectory())) {
            if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
        }
        return found;
    }

    // QCoreApplication keeps references to argc and argv. They are members declared before app, so
    // they are created earlier and destroyed later than the application.
    int argc = 1;
    char name[8] = "tests";
    char* argv[1] = {name};
    QCoreApplication app{argc, argv};
};

TEST_F(DesktopPluginRemovalTest, installedPluginIsRemovedFromClientCatalogueAndPlace) {
    writeText(catalogue(), R"({"name": "personal", "plugins": [{"name": "zeta", "x": 1}]})");
    installer.install();
    writeText(installer.eventsDirectory() / "A.json", "{}");
    writeText(installer.validationDirectory() / "checkpoint.json", "{}");
    // Read after the install, so it contains our entry: the removal's backup must hold the
    // catalogue as it stood just before the removal.
    const auto catalogueAsFound = readText(catalogue());
    // Backups that exist before the removal are set apart here, so that the one made by the
    // removal can be picked out below.
    const auto earlierBackups = backups("marketplace-");
    const auto control = readText(installer.controlFile());
    // The script of a full removal: the plugin is listed, the client removes it, and the second
    // list no longer has it.
    ScriptedClient client{{installedList(), std::string("{}"), kEmptyList}};

    EXPECT_EQ(removeWith(client), "");
    EXPECT_EQ(client.calls, (std::vector<std::vector<std::string>>{listCall(), removeCall(), listCall()}));
    EXPECT_EQ(catalogueJson()["plugins"], nlohmann::json::parse(R"([{"name": "zeta", "x": 1}])"));
    // Install and removal took out only our entry: the user's text is as they wrote it.
    EXPECT_EQ(readText(catalogue()), R"({"name": "personal", "plugins": [{"name": "zeta", "x": 1}]})");
    auto saved = backups("marketplace-");
    // What remains after taking out the earlier backups is what the removal saved, exactly one
    // file.
    std::erase_if(saved, [&](const fs::path& p) { return std::ranges::count(earlierBackups, p) > 0; });
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(readText(saved[0]), catalogueAsFound);
    EXPECT_FALSE(fs::exists(plugin()));
    EXPECT_FALSE(fs::exists(installer.eventsDirectory()));
    EXPECT_FALSE(fs::exists(installer.validationDirectory() / "checkpoint.json"));
    // The removal leaves the control file as it was, while the events and the checkpoint beside it
    // go.
    EXPECT_EQ(readText(installer.controlFile()), control);
    // The plugin folder and the events end up together in a single folder of this removal, so they
    // can still be recovered.
    const auto moved = backups("removed-");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_TRUE(fs::exists(moved[0] / "velmoraine-desktop-connection/scripts/DesktopHook"));
    EXPECT_TRUE(fs::exists(moved[0] / "events/A.json"));

    // A second removal finds nothing listed, so it sends no remove command, and with no entry of
    // ours in the catalogue it makes no further backup.
    ScriptedClient again{{kEmptyList}};
    EXPECT_EQ(removeWith(again), "");
    EXPECT_EQ(again.calls, (std::vector<std::vector<std::string>>{listCall()}));
    EXPECT_EQ(backups("removed-").size(), 1u) << "nothing left to move";
    EXPECT_EQ(backups("marketplace-").size(), earlierBackups.size() + 1);
}

// The personal catalogues users really have, connected and disconnected with a client that lists
// the plugin once installed. A linked catalogue is refused (links are never written through), also
// one whose target is missing.
TEST_F(DesktopPluginRemovalTest, everyShapeOfTheUsersCatalogueComesBackAsFound) {
    // The uneven layout, the extra keys on both sides of the plugins and the final line end would
    // be lost if the file were written anew from parsed JSON.
    const std::string userFile = "{\n  \"interface\": {\"displayName\": \"Mine\"},\n  \"name\": \"personal\",\n"
                                 "  \"plugins\": [{\"name\": \"zeta\", \"x\": 1}],\n  \"tags\": []\n}\n";
    auto shapes = usersFileShapes(userFile, DesktopPluginInstaller::kFileByteLimit);
    for (auto& shape : shapes) {
        // The shared shapes are used by other connections too; here a link without a target is set
        // to refused, because this catalogue is never reached through a link.
        if (shape.name == "dangling link") shape.refused = true;
    }
    // Parsing without exceptions gives a discarded value for text that is not JSON. That is not an
    // object, so such a catalogue counts as one without our entry.
    const auto listsOurEntry = [&] {
        const auto document = nlohmann::json::parse(readText(catalogue()), nullptr, false);
        if (!document.is_object() || !document.contains("plugins")) return false;
        return std::ranges::any_of(document["plugins"], [](const nlohmann::json& entry) {
            return entry.value("name", "") == DesktopPluginInstaller::kPluginName;
        });
    };
    // The shapes share one home, so whatever the one before left behind is deleted first.
    for (const auto& shape : shapes) {
        for (const auto& folder : {home / "plugins", home / ".agents", home / "dotfiles", installer.validationDirectory()})
            fs::remove_all(folder);
        const auto disconnect = [&] {
            // A new client for each call, because the answers are used up by a removal.
            ScriptedClient client{{installedList(), std::string("{}"), kEmptyList}};
            run(installer.remove(client.command()));
        };
        checkUsersFileShape(shape, home.path(), catalogue(), {[&] { installer.install(); }, disconnect, listsOurEntry});
    }
}

TEST_F(DesktopPluginRemovalTest, withoutCatalogueOrPluginOnlyTheListRunsForThePersonalMarketplace) {
    // Without a catalogue to name a marketplace, the removal asks for "personal". One answer is
    // enough, since an empty list ends the client's part.
    ScriptedClient client{{kEmptyList}};
    EXPECT_EQ(removeWith(client), "");
    EXPECT_EQ(client.calls, (std::vector<std::vector<std::string>>{listCall()}));
    // A removal with nothing to remove must not create a catalogue or a backups folder either.
    EXPECT_FALSE(fs::exists(catalogue()));
    EXPECT_FALSE(fs::exists(installer.backupsDirectory()));
}

TEST_F(DesktopPluginRemovalTest, catalogueWithoutOwnEntryKeepsItsBytesAndNamesItsMarketplace) {
    // The marketplace in the client command comes from the catalogue's name, here team_2. With no
    // entry of ours there is nothing to rewrite and so nothing to back up.
    const std::string text = R"({"name": "team_2", "plugins": []})";
    writeText(catalogue(), text);
    ScriptedClient client{{kEmptyList}};
    EXPECT_EQ(removeWith(client), "");
    EXPECT_EQ(client.calls, (std::vector<std::vector<std::string>>{listCall("team_2")}));
    EXPECT_EQ(readText(catalogue()), text);
    EXPECT_TRUE(backups("marketplace-").empty());
}

// The entry with the source that the removal accepts as its own. The cases below refuse it when it
// occurs twice or when its path has a slash at the end.
const std::string kOwnEntry =
    R"({"name": "velmoraine-desktop-connection", "source": {"source": "local", "path": "./plugins/velmoraine-desktop-connection"}})";

struct LocalRefusalCase {
    std::string name;
    std::string catalogue;     // "" for none
    std::string manifest;      // "" for no plugin folder
    std::string expected;
};

// The base is already a test fixture, so WithParamInterface adds just the parameter; TestWithParam
// would bring in a second Test base.
class RemovalLocalRefusalTest : public DesktopPluginRemovalTest,
                                public ::testing::WithParamInterface<LocalRefusalCase> {};

TEST_P(RemovalLocalRefusalTest, refusesBeforeAnyClientCommandOrChange) {
    if (!GetParam().catalogue.empty()) writeText(catalogue(), GetParam().catalogue);
    if (!GetParam().manifest.empty()) writeText(plugin() / ".codex-plugin/plugin.json", GetParam().manifest);
    // Taken after the case's files are written, so it covers them as well as the rest of the home.
    const auto before = snapshot(home.path());
    // The client has an answer ready although none may be used: a command sent too early would
    // then show in calls and not end in an unrelated error.
    ScriptedClient client{{kEmptyList}};
    EXPECT_EQ(removeWith(client), GetParam().expected);
    EXPECT_TRUE(client.calls.empty());
    EXPECT_EQ(snapshot(home.path()), before);
}

// The R1 rows break the catalogue's form: a name with a blank, a plugin that is not an object, and
// no plugins at all. The R2 rows have a well-formed catalogue in which our entry is doubled or has
// another source path. R3 has no catalogue, but the folder in the plugin's place carries another
// plugin's manifest.
INSTANTIATE_TEST_SUITE_P(
    Table, RemovalLocalRefusalTest,
    ::testing::Values(
        LocalRefusalCase{"R1blankName", R"({"name": "my plugins", "plugins": []})", "",
                         "插件目录格式不兼容；连接已停止，未删除其他插件。"},
        LocalRefusalCase{"R1pluginsNotObjects", R"({"name": "personal", "plugins": ["x"]})", "",
                         "插件目录格式不兼容；连接已停止，未删除其他插件。"},
        LocalRefusalCase{"R1noPlugins", R"({"name": "personal"})", "", "插件目录格式不兼容；连接已停止，未删除其他插件。"},
        LocalRefusalCase{"R2twoOwnEntries", R"({"name": "personal", "plugins": [)" + kOwnEntry + "," + kOwnEntry + "]}", "",
                         "同名插件来源不匹配，未删除；请在客户端确认。"},
        LocalRefusalCase{"R2trailingSlash",
                         R"({"name": "personal", "plugins": [{"name": "velmoraine-desktop-connection", "source": {"source": "local", "path": "./plugins/velmoraine-desktop-connection/"}}]})",
                         "", "同名插件来源不匹配，未删除；请在客户端确认。"},
        LocalRefusalCase{"R3foreignManifest", "", R"({"name": "other"})", "插件源目录归属无法确认，未删除。"}),
    [](const auto& info) { return info.param.name; });

TEST_F(DesktopPluginRemovalTest, aLinkedPluginFolderIsRefusedAndADanglingOneCountsAsAbsent) {
    // The manifest behind the link bears our name, so the link itself is what makes the ownership
    // uncertain.
    writeText(home / "real/.codex-plugin/plugin.json", R"({"name": "velmoraine-desktop-connection"})");
    fs::create_directories(home / "plugins");
    fs::create_directory_symlink(home / "real", plugin());
    ScriptedClient client{{kEmptyList}};
    EXPECT_EQ(removeWith(client), "插件源目录归属无法确认，未删除。");
    EXPECT_TRUE(client.calls.empty());

    fs::remove(plugin());
    // With its target missing the link leads to no plugin, so the removal goes on to the client.
    // It finds nothing to move and leaves the link alone.
    fs::create_directory_symlink(home / "nowhere", plugin());
    ScriptedClient dangling{{kEmptyList}};
    EXPECT_EQ(removeWith(dangling), "");
    EXPECT_EQ(dangling.calls.size(), 1u);
    EXPECT_TRUE(fs::is_symlink(plugin())) << "a dangling link is not moved";
}

TEST_F(DesktopPluginRemovalTest, aPluginFolderWithoutManifestFailsWithTheFileSystemError) {
    // A folder without a manifest cannot be shown to be ours. The error comes from reading the
    // manifest, before the client is asked, and is not turned into a refusal text.
    fs::create_directories(plugin());
    ScriptedClient client{{kEmptyList}};
    EXPECT_THROW(removeWith(client), fs::filesystem_error);
    EXPECT_TRUE(client.calls.empty());
}

// Only a plain absence is an absence. A catalogue, plugin folder or working folder that cannot be
// looked up (a folder on its way that may not be searched, a failing disk) stops the removal with
// its name before it changes anything; a file where a folder on the way should be means nothing is
// there.
TEST_F(DesktopPluginRemovalTest, anItemThatCannotBeLookedUpIsNamedAndNothingIsRemoved) {
    struct Case {
        const char* what;
        fs::path refused;  // the look at anything below it fails
        int error;
        std::string shown;
        // How far the removal gets: 0 when the failed look comes before the client is asked, 1
        // when it comes after the list.
        std::size_t clientCommands;
    };
    const Case cases[] = {
        {"the plugins folder may not be searched", home / ".agents/plugins", EACCES,
         "无法查看 ~/.agents/plugins/marketplace.json：没有权限查看它所在的文件夹。", 0},
        {"the plugin folder on a failing disk", plugin(), EIO,
         "无法查看 ~/plugins/velmoraine-desktop-connection：磁盘读写出错。", 0},
        {"the journal's folder may not be searched", installer.eventsDirectory(), EACCES,
         "无法查看 ~/.local/share/Velmoraine/DesktopPluginValidation/events：没有权限查看它所在的文件夹。", 1},
    };
    // One install serves all three cases, as each of them must leave the plugin and its events in
    // place for the next.
    installer.install();
    writeText(installer.eventsDirectory() / "A.json", "{}");
    for (const auto& [what, refused, error, shown, clientCommands] : cases) {
        SCOPED_TRACE(what);
        const auto catalogueAsFound = readText(catalogue());
        // Makes looking at the refused path, or at anything that starts with it, fail with the
        // given error number; 0 lets other operations go ahead. The path is captured as a string
        // of its own.
        support::setFileOperationFault([prefix = refused.string(), error](support::FileOperation operation,
                                                                          const std::string& path) {
            return operation == support::FileOperation::examine && path.starts_with(prefix) ? error : 0;
        });
        ScriptedClient client{{kEmptyList}};
        std::string told;
        try {
            run(installer.remove(client.command()));
        } catch (const connections::UsersFileFault& fault) {
            told = fault.what();
        }
        // The fault is global to the process, so it is lifted before the checks and must not last
        // into the next case.
        support::setFileOperationFault({});
        EXPECT_EQ(told, shown);
        EXPECT_EQ(client.calls.size(), clientCommands);
        // Compared where the removal stops before it has sent the client a command.
        if (clientCommands == 0) {
            EXPECT_EQ(readText(catalogue()), catalogueAsFound) << "the catalogue is untouched";
        }
        EXPECT_TRUE(fs::exists(plugin() / "scripts/DesktopHook")) << "nothing moved aside";
        EXPECT_TRUE(fs::exists(installer.eventsDirectory() / "A.json"));
        EXPECT_TRUE(backups("removed-").empty());
    }

    // A file where the catalogue's folder should be: there is no catalogue.
    fs::remove_all(home / ".agents");
    writeText(home / ".agents", "a file of the user's");
    ScriptedClient client{{kEmptyList}};
    EXPECT_EQ(removeWith(client), "");
    EXPECT_EQ(client.calls, (std::vector<std::vector<std::string>>{listCall()}));
    EXPECT_EQ(readText(home / ".agents"), "a file of the user's");
    EXPECT_FALSE(fs::exists(plugin()));
}

// outputs are the client's answers in order, and commands is the number of calls made by the time
// of the refusal.
struct ClientRefusalCase {
    std::string name;
    std::vector<std::string> outputs;
    std::string expected;
    std::size_t commands;
};

class RemovalClientRefusalTest : public DesktopPluginRemovalTest,
                                 public ::testing::WithParamInterface<ClientRefusalCase> {};

TEST_P(RemovalClientRefusalTest, refusesWhatTheClientReportsBeforeAnyLocalChange) {
    installer.install();
    // Taken after the install, so an entry, folder or working file that goes missing would show as
    // a difference.
    const auto before = snapshot(home.path());
    ScriptedClient client;
    for (const auto& output : GetParam().outputs) {
        // The table is built without a fixture and cannot know the plugin folder in the temporary
        // home. "INSTALLED" marks the place where the list with that path goes.
        client.answers.push_back(output == "INSTALLED" ? installedList() : output);
    }
    EXPECT_EQ(removeWith(client), GetParam().expected);
    EXPECT_EQ(client.calls.size(), GetParam().commands);
    EXPECT_EQ(snapshot(home.path()), before);
}

// The identifier is ours but the path is not the plugin folder, so this is someone else's plugin
// under the same name.
const std::string kForeignClientEntry =
    R"({"installed": [{"pluginId": "velmoraine-desktop-connection@personal", "source": {"source": "local", "path": "/elsewhere"}}]})";

// R4 goes through list, remove and list, and stops because the plugin is still listed. The R6 rows
// give a list without the expected form, and the R7 rows entries that cannot be taken for ours, so
// both stop after the first command and nothing is uninstalled.
INSTANTIATE_TEST_SUITE_P(
    Table, RemovalClientRefusalTest,
    ::testing::Values(
        ClientRefusalCase{"R4stillListed", {"INSTALLED", "{}", "INSTALLED"}, "客户端仍报告插件已安装；请在客户端移除后重试。", 3},
        ClientRefusalCase{"R6notAnObject", {"[]"}, "无法确认客户端插件状态；请在客户端移除后重试。", 1},
        ClientRefusalCase{"R6installedMissing", {R"({"available": []})"}, "无法确认客户端插件状态；请在客户端移除后重试。", 1},
        ClientRefusalCase{"R6entryNotObject", {R"({"installed": [3]})"}, "无法确认客户端插件状态；请在客户端移除后重试。", 1},
        ClientRefusalCase{"R7otherSource", {kForeignClientEntry}, "客户端中的同名插件不是此连接的来源，未卸载。", 1},
        ClientRefusalCase{"R7twoEntries",
                          {R"({"installed": [{"pluginId": "velmoraine-desktop-connection@personal"}, {"pluginId": "velmoraine-desktop-connection@personal"}]})"},
                          "客户端中的同名插件不是此连接的来源，未卸载。", 1}),
    [](const auto& info) { return info.param.name; });

// A syntax error, or a number beyond a double's range that the JSON reader refuses as well.
TEST_F(DesktopPluginRemovalTest, listOutputThatIsNotJsonSaysWhereItBreaks) {
    installer.install();
    // In the second line two blanks, the brace, "pluginId", the colon and a blank fill columns 1
    // to 15, so the bad value starts at column 16 in both texts. 1e400 is well-formed, but the
    // largest double is about 1.8e308.
    for (const auto* output : {"{\"installed\": [\n  {\"pluginId\": x}]}", "{\"installed\": [\n  {\"pluginId\": 1e400}]}"}) {
        SCOPED_TRACE(output);
        ScriptedClient client{{std::string(output)}};
        EXPECT_EQ(removeWith(client), "无法读取 Codex 客户端的插件列表：第 2 行第 16 列不是有效的 JSON。");
        EXPECT_TRUE(fs::exists(plugin()));
    }
}

TEST_F(DesktopPluginRemovalTest, aFailingClientCommandPassesItsErrorOnWithNothingChanged) {
    installer.install();
    const auto before = snapshot(home.path());
    // The list succeeds and the remove command fails. Its text must reach the caller unchanged,
    // and the local files stay because the client may still have the plugin.
    ScriptedClient client{{installedList(), std::make_exception_ptr(DesktopPluginInstaller::SetupError("client failed"))}};
    EXPECT_EQ(removeWith(client), "client failed");
    EXPECT_EQ(snapshot(home.path()), before);
}

TEST_F(DesktopPluginRemovalTest, catalogueRewrittenDuringTheClientCommandsIsRefusedWithR5) {
    installer.install();
    // Valid JSON without our entry, so the refusal can only come from the file having changed in
    // the meantime.
    const std::string rewritten = R"({"name": "personal", "plugins": [], "by": "client"})";
    ScriptedClient client;
    client.answers = {installedList(), std::string("{}")};
    // A named variable, because the coroutine started from it reads its captured pointer from this
    // object while it is awaited.
    auto inner = client.command();
    DesktopPluginInstaller::ClientCommand command = [&](std::vector<std::string> arguments) -> QCoro::Task<std::string> {
        // The second argument is the action. Writing during "remove" places the change after the
        // removal has read the catalogue and before it would write it back.
        if (arguments[1] == "remove") writeText(catalogue(), rewritten);
        // The closing list is not scripted and gets the empty list. The client thus confirms the
        // removal, and the changed catalogue is the one remaining reason to stop.
        if (client.answers.empty()) co_return kEmptyList;
        co_return co_await inner(arguments);
    };
    EXPECT_EQ(refusal([&] { run(installer.remove(command)); }), "插件目录刚被其他程序修改，请重试移除。");
    // The other program's text is kept, and the plugin folder is not moved either, so the removal
    // can be tried again.
    EXPECT_EQ(readText(catalogue()), rewritten);
    EXPECT_TRUE(fs::exists(plugin()));
}


// The desktop plugin interrupted at each write and move of its install, then removed with a client
// that never saw it installed: the user's catalogue comes back as found (or goes, when the install
// made it), and the plugin's folder and working files leave the user's folders.
struct DesktopInterruptionCase {
    const char* name;
    std::optional<std::string> catalogue;  // nullopt: no personal catalogue before
};

// Not built on the removal fixture: the home comes from checkEveryInterruption, and the test
// creates the application object itself.
class DesktopInterruption : public ::testing::TestWithParam<DesktopInterruptionCase> {};

TEST_P(DesktopInterruption, everyInterruptedInstallIsUndoneByTheRemoval) {
    // Declared before the application, which keeps references to them, so that they outlive it.
    int argc = 1;
    char name[] = "tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // A copy, so that the functions made below can hold the case by value.
    const DesktopInterruptionCase param = GetParam();
    // The function sets up a connection in the home it is given: the real plugin resources, and a
    // small script that exits with 0 in place of the hook program.
    checkEveryInterruption([param](const TemporaryHome& home) {
        const fs::path resources = home / "bundle/DesktopPlugin";
        const fs::path helper = home / "bundle/Helpers/DesktopHook";
        fs::create_directories(resources);
        fs::copy(sourceRoot() / "resources/DesktopPlugin", resources, fs::copy_options::recursive);
        writeText(helper, "#!/bin/sh\nexit 0\n", fs::perms(0755));
        // Shared by the functions in drive, which are still called after this one has returned.
        auto installer = std::make_shared<DesktopPluginInstaller>(home.path(), resources, helper);
        // A missing or half-written catalogue makes the reading or parsing throw. That counts as
        // not listed, which is a normal state after an interruption.
        const auto listsOurs = [installer] {
            try {
                auto catalogue = nlohmann::json::parse(readText(installer->catalogueFile()));
                for (const auto& entry : catalogue["plugins"])
                    if (entry.value("name", "") == "velmoraine-desktop-connection") return true;
            } catch (const std::exception&) {
            }
            return false;
        };
        InterruptibleConnection drive;
        drive.prepareUsersFiles = [param, installer] {
            if (param.catalogue) writeUsersFile(installer->catalogueFile(), *param.catalogue);
        };
        drive.connect = [installer] { installer->install(); };
        // Connected takes both halves: our entry in the catalogue and a plugin folder that passes
        // the check. An install stopped between the two does not count.
        drive.isConnected = [installer, listsOurs] {
            return listsOurs() && !connections::validateDesktopPlugin(installer->pluginDirectory());
        };
        // The start-up changes no file of the plugin's; it shows what the files say.
        drive.restart = drive.isConnected;
        // One empty list is the whole script, so a further client command would fail for want of
        // an answer. The client is local, and run returns only once the task has finished.
        drive.disconnect = [installer] {
            ScriptedClient client{{std::string(R"({"installed": [], "available": []})")}};
            run(installer->remove(client.command()));
        };
        // The application's data folder keeps backups and the control file after a removal, so it
        // is named here and looked through by leftovers instead.
        drive.ownFolders = {home / "bundle", home / ".local/share/Velmoraine"};
        // Gives the names of remaining working files, each followed by a blank, so that a failure
        // shows what stayed. An empty text, also when the folder does not exist, means that
        // nothing was left.
        drive.leftovers = [installer] {
            std::string left;
            if (!fs::exists(installer->validationDirectory())) return left;
            for (const auto& entry : fs::directory_iterator(installer->validationDirectory())) {
                const auto name = entry.path().filename().string();
                // The control file stays on purpose (switched off); Backups hold what was moved.
                if (name != "Backups" && name != "control.json") left += name + " ";
            }
            return left;
        };
        return drive;
    });
}

// The first case must get its text back, with its layout and final line end; the second must end
// without a catalogue.
INSTANTIATE_TEST_SUITE_P(
    Table, DesktopInterruption,
    ::testing::Values(DesktopInterruptionCase{"usersCatalogue",
                                              "{\n  \"name\": \"personal\",\n  \"plugins\": [{\"name\": \"zeta\", \"x\": 1}]\n}\n"},
                      DesktopInterruptionCase{"noCatalogue", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Removal on a file system without RENAME_NOREPLACE (NFS, eCryptfs, FUSE): the plugin's folder and
// the working files still move aside, and the install's final move still never replaces.
TEST_F(DesktopPluginRemovalTest, removalAndInstallWorkWhereRenameCannotRefuseToReplace) {
    // Stays in scope to the end of the test, so the install and the removal both run without the
    // refusing rename.
    RenameWithoutReplaceUnsupported nfs;
    installer.install();
    EXPECT_TRUE(fs::exists(plugin() / "scripts/DesktopHook"));
    writeText(installer.eventsDirectory() / "A.json", "{}");
    // The client does not list the plugin, so no remove command is sent, yet the local folder and
    // the events are still moved.
    ScriptedClient client{{kEmptyList}};
    EXPECT_EQ(removeWith(client), "");
    EXPECT_FALSE(fs::exists(plugin()));
    EXPECT_FALSE(fs::exists(installer.eventsDirectory()));
    const auto moved = backups("removed-");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_TRUE(fs::exists(moved[0] / "velmoraine-desktop-connection/scripts/DesktopHook"));
    EXPECT_TRUE(fs::exists(moved[0] / "events/A.json"));
}

}  // namespace
}  // namespace quorvin::testing
