// A file of the user's that a connection cannot use is the user's to fix, and each connection says
// so: which file is not UTF-8 or not JSON and where, which file may not be read, or which file could
// not be written and why (a folder that may not be written, a full disk), in Chinese and in English.
// The file itself stays as it was. A record Quorvin keeps for itself that no longer decodes is named
// and called damaged, and nothing is changed on its account.
#include "app/connections/codex-desktop/DesktopPluginInstaller.h"
#include "app/connections/codex/CodexHookInstaller.h"
#include "app/connections/codex/CodexShellConnector.h"
#include "app/connections/cursor/EditorEventRelayInstaller.h"
#include "app/language/Localize.h"
#include "app/platform/Bundle.h"
#include "app/support/FileOperationFaults.h"
#include "app/support/XdgPaths.h"
#include "tests/app/controller/ControllerHarness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

using namespace quorvin;
using namespace quorvin::testing;
using Tool = terminals::AgentConnectionTool;
namespace fs = std::filesystem;

namespace {

// One connection: the user's file, a text of the user's that it can use, a legacy entry where the
// connection only ever writes to take one out, and how the controller is made to read it and what
// it then shows.
struct Connection {
    std::string name;
    std::string usersFile;  // below the home folder
    std::function<std::string(const std::string& legacyCommand)> usableText;
    std::function<QString(ControllerHarness&, std::unique_ptr<controller::AudioController>&)> run;
    bool json = true;  // the file holds JSON (else shell commands)
    std::function<void(ControllerHarness&)> prepare = {};  // what the connection finds besides the file
    friend void PrintTo(const Connection& connection, std::ostream* out) { *out << connection.name; }
};

// A legacy Codex hook entry of the earlier release, so that the clean-up has to write the file.
std::string codexHooksWithLegacyEntry(const std::string& legacyCommand) {
    return "{\r\n  \"hooks\": {\"Stop\": [{\"hooks\": [{\"command\": " + nlohmann::json(legacyCommand).dump() +
           "}]}]}\r\n}\r\n";
}

std::vector<Connection> eachConnection() {
    return {
        {"claude", ".claude/settings.json", [](const std::string&) { return std::string("{\n  \"model\": \"opus\"\n}\n"); },
         [](ControllerHarness& harness, std::unique_ptr<controller::AudioController>& controller) {
             harness.hosts[Tool::claudeCLI] = "/usr/bin/claude";
             controller = harness.live();
             controller->setClaudeCodeIntegrationEnabled(true);
             EXPECT_FALSE(controller->claudeCodeIntegrationEnabled());
             EXPECT_EQ(controller->claudeCodeIntegrationStatus(), controller->claudeSetupIssue());
             return controller->claudeSetupIssue();
         }},
        {"codex", ".codex/hooks.json", codexHooksWithLegacyEntry,
         [](ControllerHarness& harness, std::unique_ptr<controller::AudioController>& controller) {
             auto dependencies = harness.dependencies();
             dependencies.codexLink = [&harness] {
                 auto link = harness.codex.dependencies();
                 link.removeLegacyHooks = [] {
                     connections::CodexHookInstaller(support::homeDirectory(), support::applicationSupportDirectory())
                         .removeLegacyHooks();
                 };
                 return link;
             };
             controller = std::make_unique<controller::AudioController>(true, false, true, std::move(dependencies));
             return controller->compatibilityIssue();  // the clean-up runs at every start
         }},
        {"cursor", ".cursor/hooks.json", [](const std::string&) { return std::string("{\"version\": 1, \"hooks\": {}}\n"); },
         [](ControllerHarness& harness, std::unique_ptr<controller::AudioController>& controller) {
             harness.runCursor();
             controller = harness.live();
             controller->connect(QStringLiteral("cursor"));
             EXPECT_FALSE(controller->cursorIntegrationEnabled());
             return controller->cursorSetupIssue();
         }},
    };
}

// The real shell connector in the harness's home, with a launcher in its bundle.
connections::CodexShellConnector shellConnector(ControllerHarness& harness) {
    const fs::path launcher = harness.home / "bundle/velmoraine-codex.sh";
    if (!fs::exists(launcher)) {
        fs::create_directories(launcher.parent_path());
        std::ofstream(launcher) << "#!/bin/sh\n";
    }
    return connections::CodexShellConnector(
        harness.home.path(), connections::CodexShellConnector::Environment{{"HOME", harness.home.path().string()}}, launcher,
        std::nullopt);
}

// A controller whose Codex shell connection is that connector.
std::unique_ptr<controller::AudioController> withShellConnector(ControllerHarness& harness) {
    harness.hosts[Tool::codexCLI] = "/opt/codex/bin/codex";
    auto dependencies = harness.dependencies();
    dependencies.codexLink = [&harness] {
        auto link = harness.codex.dependencies();
        link.makeShellConnector = [&harness] {
            auto connector = std::make_shared<connections::CodexShellConnector>(shellConnector(harness));
            return controller::CodexLink::ShellConnector{
                [connector](const std::optional<std::string>& fallback) { connector->install(fallback); },
                [connector] { connector->remove(); }, [connector] { return connector->isInstalled(); },
                [connector] { return connector->hasExistingInstallation(); }};
        };
        return link;
    };
    return std::make_unique<controller::AudioController>(true, false, true, std::move(dependencies));
}

// The Codex shell connection with the real connector in the harness's home, connected from the row.
QString connectCodexShell(ControllerHarness& harness, std::unique_ptr<controller::AudioController>& controller) {
    controller = withShellConnector(harness);
    controller->connect(Tool::codexCLI, std::nullopt);
    EXPECT_EQ(controller->codexConnectionState().kind, connections::CodexConnectionState::Kind::failed);
    EXPECT_FALSE(fs::exists(harness.home / ".local/share/Velmoraine/CodexConnection")) << "nothing written";
    return QString::fromStdString(controller->codexConnectionState().message);
}

// The desktop plugin's install from the row, with the plugin's sources in the harness's bundle.
QString connectDesktop(ControllerHarness& harness, std::unique_ptr<controller::AudioController>& controller) {
    harness.desktop = true;
    harness.hosts[Tool::codexDesktop] = "/opt/ChatGPT.app";
    controller = harness.live();
    controller->connect(Tool::codexDesktop, std::nullopt);
    return controller->desktopSetupIssue();
}

const std::string kDesktopProgram = "#!/bin/sh\nexit 0\n";

// The plugin's sources and a small hook program where the harness's desktop installer looks.
void stageDesktopBundle(ControllerHarness& harness) {
    const fs::path resources = harness.home / "bundle/DesktopPlugin";
    fs::create_directories(resources);
    fs::copy(sourceRoot() / "resources/DesktopPlugin", resources, fs::copy_options::recursive);
    const fs::path program = harness.home / "bundle/DesktopHook";
    std::ofstream(program) << kDesktopProgram;
    fs::permissions(program, fs::perms(0755));
}

// ... and the plugin installed from them on an earlier day.
void installDesktopPlugin(ControllerHarness& harness) {
    stageDesktopBundle(harness);
    connections::DesktopPluginInstaller(harness.home.path(), harness.home / "bundle/DesktopPlugin",
                                        harness.home / "bundle/DesktopHook", harness.home / "support")
        .install();
}

// The update from the row, of a plugin older than its sources.
QString updateDesktop(ControllerHarness& harness, std::unique_ptr<controller::AudioController>& controller) {
    connectDesktop(harness, controller);
    EXPECT_TRUE(controller->desktopPluginUpdateAllowed()) << controller->desktopSetupIssue().toStdString();
    controller->updateDesktopPlugin();
    return controller->desktopSetupIssue();
}

// The real removal from the row, with a client that no longer lists the plugin.
QString removeDesktop(ControllerHarness& harness, std::unique_ptr<controller::AudioController>& controller) {
    harness.desktop = true;
    harness.hosts[Tool::codexDesktop] = "/opt/ChatGPT.app";
    auto dependencies = harness.dependencies();
    dependencies.adjustDesktopConnection = [adjust = dependencies.adjustDesktopConnection](
                                               controller::DesktopConnection::Dependencies& desktop) {
        adjust(desktop);
        desktop.removeFromClient = [](const connections::DesktopPluginInstaller& installer,
                                      std::optional<std::string>) -> QCoro::Task<void> {
            co_await installer.remove([](std::vector<std::string>) -> QCoro::Task<std::string> {
                co_return std::string(R"({"installed": []})");
            });
        };
    };
    controller = std::make_unique<controller::AudioController>(true, false, true, std::move(dependencies));
    controller->removeDesktopConnection();
    EXPECT_FALSE(controller->desktopRemovalInProgress());
    return controller->desktopSetupIssue();
}

// Every write a connection makes to a file of the user's: the tools' files above, and the desktop
// plugin's catalogue (install and removal) and manifest (update).
std::vector<Connection> eachWrite() {
    auto writes = eachConnection();
    const auto fixed = [](std::string text) { return [text](const std::string&) { return text; }; };
    const std::string ownEntry =
        R"({"name": "velmoraine-desktop-connection", "source": {"source": "local", "path": "./plugins/velmoraine-desktop-connection"}})";
    writes.push_back({"desktopInstall", ".agents/plugins/marketplace.json", fixed(R"({"name": "personal", "plugins": []})"),
                      connectDesktop, true, stageDesktopBundle});
    writes.push_back({"desktopUpdate", "plugins/velmoraine-desktop-connection/.codex-plugin/plugin.json",
                      fixed(R"({"name": "velmoraine-desktop-connection", "version": "0.0.1"})"), updateDesktop, true,
                      installDesktopPlugin});
    writes.push_back({"desktopRemoval", ".agents/plugins/marketplace.json",
                      fixed(R"({"name": "personal", "plugins": [)" + ownEntry + R"(, {"name": "theirs"}]})"), removeDesktop});
    return writes;
}

// Every file a connection reads before it changes anything: the tools' JSON files above, the
// desktop plugin's catalogue and manifest, and the shells' startup files.
std::vector<Connection> eachFileRead() {
    auto files = eachConnection();
    const auto fixed = [](std::string text) { return [text](const std::string&) { return text; }; };
    const std::string catalogue = R"({"name": "personal", "plugins": []})";
    const std::string manifest = R"({"name": "velmoraine-desktop-connection", "version": "1.0.0"})";
    files.push_back({"desktopCatalogue", ".agents/plugins/marketplace.json", fixed(catalogue), connectDesktop});
    files.push_back({"desktopManifest", "plugins/velmoraine-desktop-connection/.codex-plugin/plugin.json",
                     fixed(manifest), connectDesktop});
    for (const char* startupFile : {".bashrc", ".profile", ".zshrc"}) {
        std::string name = std::string("shell") + (startupFile + 1);
        files.push_back({name, startupFile, fixed("export EDITOR=vi\n"), connectCodexShell, /*json=*/false});
    }
    return files;
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string legacyCodexCommand() {
    return "\"" + (fs::path(support::applicationSupportDirectory()) / "CodexHooks/velmoraine-event.sh").string() + "\"";
}

// Makes every whole-file write in the folder of `file` fail with `error`, as the file system would.
class RefusingFolder {
public:
    RefusingFolder(const fs::path& file, int error) {
        support::setFileOperationFault([prefix = file.parent_path().string() + "/", error](
                                           support::FileOperation operation, const std::string& path) {
            return operation == support::FileOperation::write && path.starts_with(prefix) ? error : 0;
        });
    }
    ~RefusingFolder() { support::setFileOperationFault({}); }
};

// Makes every bounded read of `file` fail with `error`, as a file of root's is refused to its user.
class RefusingRead {
public:
    RefusingRead(const fs::path& file, int error) {
        support::setFileOperationFault([file = file.string(), error](support::FileOperation operation, const std::string& path) {
            return operation == support::FileOperation::read && path == file ? error : 0;
        });
    }
    ~RefusingRead() { support::setFileOperationFault({}); }
};

std::string english(const QString& text) {
    return language::localize(text.toStdString(), "en", platform::Bundle(stageRoot()));
}

bool hasChinese(const std::string& text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0xE3 && lead <= 0xE9) return true;
    }
    return false;
}

// A refusal of the system and the words the user reads for it.
struct Fault {
    int error;
    const char* chinese;
    const char* english;
};

// What the connection shows for a file it can use while `Refusal` (made from the file and the
// error) is in force; the file keeps its bytes.
template <typename Refusal>
std::string shownWhileRefused(const Connection& connection, int error) {
    ControllerHarness harness;
    if (connection.prepare) connection.prepare(harness);
    const fs::path file = harness.home / connection.usersFile;
    const std::string usable = connection.usableText(legacyCodexCommand());
    writeText(file, usable);
    std::string shown;
    {
        const Refusal refusing(file, error);
        std::unique_ptr<controller::AudioController> controller;
        shown = connection.run(harness, controller).toStdString();
    }
    EXPECT_EQ(readText(file), usable);
    return shown;
}

class UsersFileFaults : public ::testing::TestWithParam<Connection> {};
class UsersFileReadFaults : public ::testing::TestWithParam<Connection> {};
class UsersJsonFileFaults : public ::testing::TestWithParam<Connection> {};

}  // namespace

// A text that is not JSON, or JSON with a number no double holds (which the JSON reader refuses
// too), is named with the line and column an editor shows, counted past a byte-order mark, a CRLF
// line end and a multi-byte character; a number is placed at its first character.
TEST_P(UsersJsonFileFaults, aFileThatIsNotJsonWeCanUseIsNamedWithWhereItBreaks) {
    struct Case {
        const char* what;
        std::string text;
        std::string line;
        std::string column;
    };
    const Case cases[] = {
        {"a syntax error", "\xEF\xBB\xBF{\r\n  \"名前\": \"caf\xC3\xA9\",, \"x\": 1\r\n}\r\n", "2", "16"},
        {"a number beyond a double", "\xEF\xBB\xBF{\r\n  \"名前\": \"caf\xC3\xA9\", \"timeout\": 1e400\r\n}\r\n", "2", "28"},
        {"a negative number beyond a double", R"({"version":1,"hooks":{},"timeout":-1e400})", "1", "35"},
    };
    const auto& connection = GetParam();
    for (const auto& [what, text, line, column] : cases) {
        SCOPED_TRACE(what);
        ControllerHarness harness;
        const fs::path file = harness.home / connection.usersFile;
        writeText(file, text);
        std::unique_ptr<controller::AudioController> controller;
        const QString shown = connection.run(harness, controller);

        const std::string expected = "无法读取 ~/" + connection.usersFile + "：第 " + line + " 行第 " + column +
                                     " 列不是有效的 JSON。Quorvin 没有修改任何文件。";
        EXPECT_TRUE(shown.toStdString().ends_with(expected)) << shown.toStdString();
        const std::string inEnglish = english(shown);
        EXPECT_FALSE(hasChinese(inEnglish)) << inEnglish;
        EXPECT_NE(inEnglish.find("~/" + connection.usersFile + ": it is not valid JSON at line " + line + ", column " +
                                 column + ". Quorvin changed no file."),
                  std::string::npos)
            << inEnglish;
        EXPECT_EQ(readText(file), text);
    }
}

// A byte of another encoding (Latin-1 here, as an old editor saves "café") is named where it
// stands, as not UTF-8 rather than as broken JSON.
TEST_P(UsersFileReadFaults, aFileThatIsNotUtf8IsNamedWithWhereItBreaks) {
    const auto& connection = GetParam();
    ControllerHarness harness;
    const fs::path file = harness.home / connection.usersFile;
    const std::string latin1 = connection.json ? "{\n  \"名前\": \"caf\xE9\"\n}\n" : "export A=1\nexport NAME=caf\xE9\n";
    const std::string where = connection.json ? "第 2 行第 13 列" : "第 2 行第 16 列";
    const std::string whereInEnglish = connection.json ? "line 2, column 13" : "line 2, column 16";
    writeText(file, latin1);
    std::unique_ptr<controller::AudioController> controller;
    const QString shown = connection.run(harness, controller);

    const std::string expected =
        "无法读取 ~/" + connection.usersFile + "：" + where + "不是有效的 UTF-8 文本。Quorvin 没有修改任何文件。";
    EXPECT_TRUE(shown.toStdString().ends_with(expected)) << shown.toStdString();
    const std::string inEnglish = english(shown);
    EXPECT_FALSE(hasChinese(inEnglish)) << inEnglish;
    EXPECT_NE(inEnglish.find("~/" + connection.usersFile + ": it is not valid UTF-8 text at " + whereInEnglish +
                             ". Quorvin changed no file."),
              std::string::npos)
        << inEnglish;
    EXPECT_EQ(readText(file), latin1);
}

// A file left to root by a sudo run may not be read: the sentence says so, not that the disk failed.
// Other refusals of the system keep their own words.
TEST_P(UsersFileReadFaults, aFileThatMayNotBeReadSaysWhy) {
    const auto& connection = GetParam();
    const Fault faults[] = {
        {EACCES, "没有权限读取它。", "No permission to read it."},
        {EIO, "磁盘读写出错。", "The disk failed to read or write."},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.english);
        const std::string shown = shownWhileRefused<RefusingRead>(connection, fault.error);
        EXPECT_TRUE(shown.ends_with("无法读取 ~/" + connection.usersFile + "：" + fault.chinese)) << shown;
        const std::string inEnglish = english(QString::fromStdString(shown));
        EXPECT_FALSE(hasChinese(inEnglish)) << inEnglish;
        EXPECT_TRUE(inEnglish.ends_with("Could not read ~/" + connection.usersFile + ": " + fault.english)) << inEnglish;
    }
}

// A refused write names the file it could not write and the reason in words; the user's file keeps
// its bytes.
TEST_P(UsersFileFaults, aRefusedWriteNamesTheFileAndTheFault) {
    const auto& connection = GetParam();
    const Fault faults[] = {
        {EACCES, "没有权限写入它所在的文件夹。", "No permission to write to the folder it is in."},
        {ENOSPC, "磁盘空间不足。", "The disk is full."},
        {EROFS, "所需的文件夹位于只读文件系统上。", "A folder it needs is on a read-only file system."},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.english);
        const std::string shown = shownWhileRefused<RefusingFolder>(connection, fault.error);
        const std::string folder = "~/" + fs::path(connection.usersFile).parent_path().string() + "/";
        EXPECT_NE(shown.find("无法写入 " + folder), std::string::npos) << shown;
        EXPECT_TRUE(shown.ends_with(std::string("：") + fault.chinese)) << shown;
        const std::string inEnglish = english(QString::fromStdString(shown));
        EXPECT_NE(inEnglish.find("Could not write " + folder), std::string::npos) << inEnglish;
        EXPECT_TRUE(inEnglish.ends_with(fault.english)) << inEnglish;
    }
}

// Cursor was connected (its relay copy is in place), and its hook file has since become one the
// connection cannot use: the controller starts, the Cursor row names the file and its fault in both
// languages, so does a removal, and the file keeps its bytes.
TEST(CursorAtStart, aHookFileThatCannotBeUsedIsNamedOnTheRow) {
    struct Case {
        const char* what;
        std::string text;
        int refusal;  // of the read, or 0
        std::string chinese;
        std::string english;
    };
    const std::string file = "~/.cursor/hooks.json";
    const Case cases[] = {
        {"a number beyond a double", R"({"version":1,"hooks":{},"timeout":1e400})", 0,
         "无法读取 " + file + "：第 1 行第 35 列不是有效的 JSON。Quorvin 没有修改任何文件。",
         "Could not read " + file + ": it is not valid JSON at line 1, column 35. Quorvin changed no file."},
        {"a file that may not be read", R"({"version":1,"hooks":{}})", EACCES, "无法读取 " + file + "：没有权限读取它。",
         "Could not read " + file + ": No permission to read it."},
    };
    for (const auto& [what, text, refusal, chinese, inEnglish] : cases) {
        SCOPED_TRACE(what);
        ControllerHarness harness;
        const fs::path relay = harness.home / "support/EditorEventRelays/EditorEventRelay";
        writeText(relay, "#!/bin/sh\n");
        fs::permissions(relay, fs::perms::owner_all);
        const fs::path hooks = harness.home / ".cursor/hooks.json";
        writeText(hooks, text);
        std::string shown;
        std::string removal;
        {
            const RefusingRead refusing(hooks, refusal);
            const auto controller = harness.live();
            EXPECT_FALSE(controller->cursorIntegrationEnabled());
            shown = controller->cursorSetupIssue().toStdString();
            controller->setCursorIntegrationEnabled(false);
            removal = controller->cursorSetupIssue().toStdString();
        }
        EXPECT_EQ(shown, "不可用：" + chinese);
        EXPECT_EQ(english(QString::fromStdString(shown)), "Unavailable: " + inEnglish);
        EXPECT_EQ(removal, "移除未完成：" + chinese);
        EXPECT_EQ(readText(hooks), text);
    }
}

// Claude Code's settings, Cursor's hook file and the desktop plugin's hooks keep a command with a
// path of Quorvin's data folder in JSON, which holds only UTF-8; a command with its bytes replaced
// would run some other path. Under a
// data folder whose name is not UTF-8, connecting names the file and the path it could not hold,
// in both languages, and leaves the user's files and the data folder as they were.
TEST(ConnectUnderANonUtf8DataFolder, isRefusedNamingThePathAndChangesNothing) {
    struct Case {
        const char* name;
        std::string usersFile;  // below the home folder
        std::string named;      // the file in the sentence
        std::string path;       // the path in the sentence, below the data folder
        bool led;               // the row puts "连接失败：" before it
        std::function<QString(ControllerHarness&, std::unique_ptr<controller::AudioController>&)> connect;
    };
    const Case cases[] = {
        {"claude", ".claude/settings.json", "~/.claude/settings.json", "Velmoraine/ClaudeCodeHooks/velmoraine-claude-event.sh", true,
         [](ControllerHarness& harness, std::unique_ptr<controller::AudioController>& controller) {
             harness.hosts[Tool::claudeCLI] = "/usr/bin/claude";
             controller = harness.live();
             controller->setClaudeCodeIntegrationEnabled(true);
             EXPECT_FALSE(controller->claudeCodeIntegrationEnabled());
             return controller->claudeSetupIssue();
         }},
        {"cursor", ".cursor/hooks.json", "~/.cursor/hooks.json", "Velmoraine/EditorEventRelays/EditorEventRelay", true,
         [](ControllerHarness& harness, std::unique_ptr<controller::AudioController>& controller) {
             harness.runCursor();
             const fs::path relay = harness.home / "bundle/EditorEventRelay";
             writeText(relay, "#!/bin/sh\n");
             fs::permissions(relay, fs::perms::owner_all);
             auto dependencies = harness.dependencies();
             // As the program makes it: the relay's folder in the data folder.
             dependencies.cursorConnection = [&harness, relay, made = dependencies.cursorConnection] {
                 auto cursor = made();
                 cursor.makeInstaller = [&harness, relay] {
                     return std::optional(connections::EditorEventRelayInstaller(
                         harness.home / ".cursor/hooks.json",
                         fs::path(support::applicationSupportDirectory()) / "EditorEventRelays", relay));
                 };
                 return cursor;
             };
             controller = std::make_unique<controller::AudioController>(true, false, true, std::move(dependencies));
             controller->connect(QStringLiteral("cursor"));
             EXPECT_FALSE(controller->cursorIntegrationEnabled());
             return controller->cursorSetupIssue();
         }},
        {"desktop", ".agents/plugins/marketplace.json", "~/plugins/velmoraine-desktop-connection/hooks/hooks.json",
         "Velmoraine/DesktopPluginValidation", false,
         [](ControllerHarness& harness, std::unique_ptr<controller::AudioController>& controller) {
             stageDesktopBundle(harness);
             harness.desktop = true;
             harness.hosts[Tool::codexDesktop] = "/opt/ChatGPT.app";
             auto dependencies = harness.dependencies();
             dependencies.desktopInstaller = connections::DesktopPluginInstaller(
                 harness.home.path(), harness.home / "bundle/DesktopPlugin", harness.home / "bundle/DesktopHook",
                 support::applicationSupportDirectory());
             controller = std::make_unique<controller::AudioController>(true, false, true, std::move(dependencies));
             controller->connect(Tool::codexDesktop, std::nullopt);
             return controller->desktopSetupIssue();
         }},
    };
    for (const auto& [name, usersFile, named, path, led, connect] : cases) {
        for (const bool usersFileThere : {false, true}) {
            SCOPED_TRACE(std::string(name) + (usersFileThere ? " with the user's file" : " before the file exists"));
            ControllerHarness harness;
            const fs::path dataHome = harness.home / "data\xE9";
            ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);  // the harness's home puts it back
            const fs::path file = harness.home / usersFile;
            const std::string usable = R"({"name": "personal", "plugins": [], "model": "opus"})";
            if (usersFileThere) writeText(file, usable);
            std::unique_ptr<controller::AudioController> controller;
            const QString shown = connect(harness, controller);
            const std::string shownPath = "~/data\xEF\xBF\xBD/" + path;
            EXPECT_EQ(shown.toStdString(), std::string(led ? "连接失败：" : "") + "无法写入 " + named + "：要写入的路径 " + shownPath +
                                               " 不是有效的 UTF-8 文本，JSON 无法原样保存它。Quorvin 没有修改任何文件。");
            EXPECT_EQ(english(shown), std::string(led ? "Connection failed: " : "") + "Could not write " + named + ": the path " + shownPath +
                                          " it must hold is not valid UTF-8 text, which JSON cannot store exactly. "
                                          "Quorvin changed no file.");
            if (usersFileThere) EXPECT_EQ(readText(file), usable);
            else EXPECT_FALSE(fs::exists(file));
            EXPECT_FALSE(fs::exists(dataHome));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Connections, UsersFileFaults, ::testing::ValuesIn(eachWrite()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Files, UsersFileReadFaults, ::testing::ValuesIn(eachFileRead()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Files, UsersJsonFileFaults, ::testing::ValuesIn([] {
                             auto files = eachFileRead();
                             std::erase_if(files, [](const Connection& file) { return !file.json; });
                             return files;
                         }()),
                         [](const auto& info) { return info.param.name; });

namespace {

// One of Quorvin's own records: the working installation that keeps it, every file and folder that
// connection keeps (below the home folder), and how the controller connects (or removes) it,
// answering what it then shows.
struct OwnRecord {
    std::string name;
    std::string record;  // below the home folder
    std::vector<std::string> kept;
    std::function<void(ControllerHarness&)> install;
    std::function<QString(ControllerHarness&, std::unique_ptr<controller::AudioController>&, bool connect)> run;
    friend void PrintTo(const OwnRecord& record, std::ostream* out) { *out << record.name; }
};

std::vector<OwnRecord> eachOwnRecord() {
    return {
        {"claudeOwnedEnvironment", ".local/share/Velmoraine/ClaudeCodeHooks/owned-environment.json",
         {".claude", ".local/share/Velmoraine/ClaudeCodeHooks"},
         [](ControllerHarness& harness) { harness.installClaudeHooks(); },
         [](ControllerHarness& harness, std::unique_ptr<controller::AudioController>& controller, bool connect) {
             harness.hosts[Tool::claudeCLI] = "/usr/bin/claude";
             controller = harness.live();
             controller->setClaudeCodeIntegrationEnabled(connect);
             EXPECT_TRUE(controller->claudeSetupIssue().startsWith(QString::fromUtf8(connect ? "连接失败：" : "移除未完成：")))
                 << controller->claudeSetupIssue().toStdString();
             return controller->claudeSetupIssue();
         }},
        {"codexShellInstallation", ".local/share/Velmoraine/CodexConnection/shell-installation.json",
         {".local/share/Velmoraine/CodexConnection", ".zshrc", ".zshenv", ".zshrc_velmoraine", ".bashrc", ".bash_profile",
          ".config/fish"},
         [](ControllerHarness& harness) { shellConnector(harness).install(std::nullopt); },
         [](ControllerHarness& harness, std::unique_ptr<controller::AudioController>& controller, bool connect) {
             controller = withShellConnector(harness);
             if (connect) controller->connect(Tool::codexCLI, std::nullopt);
             else controller->removeCodexConnection();
             EXPECT_EQ(controller->codexConnectionState().kind, connections::CodexConnectionState::Kind::failed);
             return QString::fromStdString(controller->codexConnectionState().message);
         }},
    };
}

// Every file and folder a connection keeps, by its path below the home folder.
std::map<std::string, std::string> keptFiles(const fs::path& home, const std::vector<std::string>& kept) {
    std::map<std::string, std::string> files;
    for (const auto& item : kept) {
        if (fs::is_directory(home / item)) {
            for (const auto& [relative, content] : snapshot(home / item)) files[item + "/" + relative] = content;
        } else if (fs::exists(home / item)) {
            files[item] = readText(home / item);
        }
    }
    return files;
}

class OwnRecordFaults : public ::testing::TestWithParam<OwnRecord> {};

}  // namespace

// A record cut short (a full disk while it was written) or of another shape (an older build, a hand
// edit) blocks connecting and removing, since what was done can no longer be told: the user reads
// which file is damaged, and neither the record nor any other file of the connection changes.
TEST_P(OwnRecordFaults, aDamagedRecordIsNamedAndNothingIsChanged) {
    const auto& record = GetParam();
    const std::pair<const char*, std::function<std::string(const std::string&)>> damages[] = {
        {"cut short", [](const std::string& intact) { return intact.substr(0, intact.size() / 2); }},
        {"another shape", [](const std::string&) { return std::string(R"({"entries": "zsh"})"); }},
    };
    for (const bool connect : {true, false}) {
        for (const auto& [damage, damaged] : damages) {
            SCOPED_TRACE(std::string(connect ? "connect, " : "remove, ") + damage);
            ControllerHarness harness;
            record.install(harness);
            const fs::path file = harness.home / record.record;
            writeText(file, damaged(readText(file)));
            const auto before = keptFiles(harness.home.path(), record.kept);
            std::unique_ptr<controller::AudioController> controller;
            const std::string shown = record.run(harness, controller, connect).toStdString();

            EXPECT_TRUE(shown.ends_with("无法读取 ~/" + record.record + "：这份 Quorvin 记录已损坏。Quorvin 没有修改任何文件。"))
                << shown;
            const std::string inEnglish = english(QString::fromStdString(shown));
            EXPECT_FALSE(hasChinese(inEnglish)) << inEnglish;
            EXPECT_TRUE(inEnglish.ends_with("Could not read ~/" + record.record +
                                            ": this Quorvin record is damaged. Quorvin changed no file."))
                << inEnglish;
            EXPECT_EQ(keptFiles(harness.home.path(), record.kept), before);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Records, OwnRecordFaults, ::testing::ValuesIn(eachOwnRecord()),
                         [](const auto& info) { return info.param.name; });

namespace {

// A refusal of the system where a connection makes a folder, writes a file of its own or looks for
// an item: what to fail (nothing when the home itself is prepared to refuse), how the controller is
// made to meet it, and the file it must name and leave as it was.
struct NamedRefusal {
    std::string name;
    std::function<void(ControllerHarness&)> prepare;
    support::FileOperation operation = support::FileOperation::write;
    std::string refused;  // below the home folder; "" when nothing is injected
    int error = 0;
    std::function<QString(ControllerHarness&, std::unique_ptr<controller::AudioController>&)> run;
    std::string chinese;  // how the shown text ends
    std::string english;
    std::string untouched;  // below the home folder: keeps its bytes (a folder: its files)
    friend void PrintTo(const NamedRefusal& refusal, std::ostream* out) { *out << refusal.name; }
};

// Makes `operation` on `refused` and everything below it fail with `error`.
class RefusingOperation {
public:
    RefusingOperation(support::FileOperation operation, const fs::path& refused, int error) {
        support::setFileOperationFault([operation, prefix = refused.string(), error](support::FileOperation asked,
                                                                                    const std::string& path) {
            return asked == operation && path.starts_with(prefix) ? error : 0;
        });
    }
    ~RefusingOperation() { support::setFileOperationFault({}); }
};

QString connectClaude(ControllerHarness& harness, std::unique_ptr<controller::AudioController>& controller) {
    harness.hosts[Tool::claudeCLI] = "/usr/bin/claude";
    controller = harness.live();
    controller->setClaudeCodeIntegrationEnabled(true);
    EXPECT_FALSE(controller->claudeCodeIntegrationEnabled());
    return controller->claudeSetupIssue();
}

QString connectShellConnector(ControllerHarness& harness, std::unique_ptr<controller::AudioController>& controller) {
    controller = withShellConnector(harness);
    controller->connect(Tool::codexCLI, std::nullopt);
    EXPECT_EQ(controller->codexConnectionState().kind, connections::CodexConnectionState::Kind::failed);
    return QString::fromStdString(controller->codexConnectionState().message);
}

const std::string kShellFolder = ".local/share/Velmoraine/CodexConnection";

std::vector<NamedRefusal> eachNamedRefusal() {
    const auto plantFile = [](std::string relative) {
        return [relative](ControllerHarness& harness) { writeText(harness.home / relative, "a file of the user's\n"); };
    };
    return {
        {"desktopSwitch", installDesktopPlugin, support::FileOperation::write,
         "support/DesktopPluginValidation/control.json", ENOSPC, removeDesktop,
         "移除未完成：实验设置失败：无法写入 ~/support/DesktopPluginValidation/control.json：磁盘空间不足。",
         "Removal unfinished: Couldn't change the experiment setting: Could not write "
         "~/support/DesktopPluginValidation/control.json: The disk is full.",
         "support/DesktopPluginValidation/control.json"},
        {"desktopSwitchLook", installDesktopPlugin, support::FileOperation::examine,
         "support/DesktopPluginValidation/control.json", EACCES, removeDesktop,
         "移除未完成：实验设置失败：无法查看 ~/support/DesktopPluginValidation/control.json：没有权限查看它所在的文件夹。",
         "Removal unfinished: Couldn't change the experiment setting: Could not look up "
         "~/support/DesktopPluginValidation/control.json: No permission to look into the folder it is in.",
         "support/DesktopPluginValidation/control.json"},
        {"desktopRemovalLook", installDesktopPlugin, support::FileOperation::examine, ".agents/plugins", EACCES,
         removeDesktop, "移除未完成：无法查看 ~/.agents/plugins/marketplace.json：没有权限查看它所在的文件夹。",
         "Removal unfinished: Could not look up ~/.agents/plugins/marketplace.json: No permission to look into the "
         "folder it is in.",
         ".agents/plugins/marketplace.json"},
        {"claudeFolderIsAFile", plantFile(".claude"), support::FileOperation::write, "", 0, connectClaude,
         "无法写入 ~/.claude：同名的文件已存在。", "Could not write ~/.claude: A file with that name already exists.",
         ".claude"},
        {"codexShellFolderIsAFile", plantFile(kShellFolder), support::FileOperation::write, "", 0, connectShellConnector,
         "无法写入 ~/" + kShellFolder + "：同名的文件已存在。",
         "Could not write ~/" + kShellFolder + ": A file with that name already exists.", kShellFolder},
        {"codexShellLauncher", {}, support::FileOperation::write, kShellFolder + "/velmoraine-codex", EIO,
         connectShellConnector, "无法写入 ~/" + kShellFolder + "/velmoraine-codex：磁盘读写出错。",
         "Could not write ~/" + kShellFolder + "/velmoraine-codex: The disk failed to read or write.", ".zshrc"},
        {"codexShellRecord", {}, support::FileOperation::write, kShellFolder + "/shell-installation.json", ENOSPC,
         connectShellConnector, "无法写入 ~/" + kShellFolder + "/shell-installation.json：磁盘空间不足。",
         "Could not write ~/" + kShellFolder + "/shell-installation.json: The disk is full.", ".zshrc"},
    };
}

class NamedRefusals : public ::testing::TestWithParam<NamedRefusal> {};

}  // namespace

// A refusal of the system names the file or folder it concerns, in both languages, and that file
// keeps its bytes: a folder that cannot be made because a file stands in its place, a file of our
// own that cannot be written, an item that cannot be looked up.
TEST_P(NamedRefusals, theRefusalNamesItsFileAndLeavesIt) {
    const auto& refusal = GetParam();
    ControllerHarness harness;
    writeText(harness.home / ".zshrc", "export EDITOR=vi\n");
    if (refusal.prepare) refusal.prepare(harness);
    const fs::path untouched = harness.home / refusal.untouched;
    const auto before = fs::is_directory(untouched) ? snapshot(untouched) : std::map<std::string, std::string>{{"", readText(untouched)}};
    std::string shown;
    {
        std::optional<RefusingOperation> refusing;
        if (!refusal.refused.empty()) refusing.emplace(refusal.operation, harness.home / refusal.refused, refusal.error);
        std::unique_ptr<controller::AudioController> controller;
        shown = refusal.run(harness, controller).toStdString();
    }
    EXPECT_TRUE(shown.ends_with(refusal.chinese)) << shown;
    const std::string inEnglish = english(QString::fromStdString(shown));
    EXPECT_FALSE(hasChinese(inEnglish)) << inEnglish;
    EXPECT_TRUE(inEnglish.ends_with(refusal.english)) << inEnglish;
    const auto after = fs::is_directory(untouched) ? snapshot(untouched) : std::map<std::string, std::string>{{"", readText(untouched)}};
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Refusals, NamedRefusals, ::testing::ValuesIn(eachNamedRefusal()),
                         [](const auto& info) { return info.param.name; });
