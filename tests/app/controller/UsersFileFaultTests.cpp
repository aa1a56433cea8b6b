// A file of the user's that a connection cannot use is the user's to fix, and each connection says
// so: which file is not JSON and where, or which file could not be written and why (a folder that
// may not be written, a full disk), in Chinese and in English. The file itself stays as it was.
#include "app/connections/codex/CodexHookInstaller.h"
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

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string legacyCodexCommand() {
    return "\"" + (fs::path(support::applicationSupportDirectory()) / "CodexHooks/velmoraine-event.sh").string() + "\"";
}

// Makes every whole-file write below `folder` fail with `error`, as the file system would.
class RefusingFolder {
public:
    RefusingFolder(const fs::path& folder, int error) {
        support::setFileOperationFault([prefix = folder.string() + "/", error](support::FileOperation operation,
                                                                                 const std::string& path) {
            return operation == support::FileOperation::write && path.starts_with(prefix) ? error : 0;
        });
    }
    ~RefusingFolder() { support::setFileOperationFault({}); }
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

class UsersFileFaults : public ::testing::TestWithParam<Connection> {};

}  // namespace

// The text that is not JSON is named with the line and column an editor shows, counted past a
// byte-order mark, a CRLF line end and a multi-byte character.
TEST_P(UsersFileFaults, aFileThatIsNotJsonIsNamedWithWhereItBreaks) {
    const auto& connection = GetParam();
    ControllerHarness harness;
    const fs::path file = harness.home / connection.usersFile;
    const std::string broken = "\xEF\xBB\xBF{\r\n  \"名前\": \"caf\xC3\xA9\",, \"x\": 1\r\n}\r\n";
    writeText(file, broken);
    std::unique_ptr<controller::AudioController> controller;
    const QString shown = connection.run(harness, controller);

    const std::string expected = "无法读取 ~/" + connection.usersFile +
                                 "：第 2 行第 16 列不是有效的 JSON。Quorvin 没有修改任何文件。";
    EXPECT_TRUE(shown.toStdString().ends_with(expected)) << shown.toStdString();
    const std::string inEnglish = english(shown);
    EXPECT_FALSE(hasChinese(inEnglish)) << inEnglish;
    EXPECT_NE(inEnglish.find("~/" + connection.usersFile + ": it is not valid JSON at line 2, column 16. Quorvin changed no file."),
              std::string::npos)
        << inEnglish;
    EXPECT_EQ(readText(file), broken);
}

// A refused write names the file it could not write and the reason in words; the user's file keeps
// its bytes.
TEST_P(UsersFileFaults, aRefusedWriteNamesTheFileAndTheFault) {
    const auto& connection = GetParam();
    struct Fault {
        int error;
        const char* chinese;
        const char* english;
    };
    const Fault faults[] = {
        {EACCES, "没有权限写入它所在的文件夹。", "No permission to write to the folder it is in."},
        {ENOSPC, "磁盘空间不足。", "The disk is full."},
        {EROFS, "所需的文件夹位于只读文件系统上。", "A folder it needs is on a read-only file system."},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.english);
        ControllerHarness harness;
        const fs::path file = harness.home / connection.usersFile;
        const std::string usable = connection.usableText(legacyCodexCommand());
        writeText(file, usable);
        const RefusingFolder refusing(file.parent_path(), fault.error);
        std::unique_ptr<controller::AudioController> controller;
        const std::string shown = connection.run(harness, controller).toStdString();

        const std::string folder = "~/" + fs::path(connection.usersFile).parent_path().string() + "/";
        EXPECT_NE(shown.find("无法写入 " + folder), std::string::npos) << shown;
        EXPECT_TRUE(shown.ends_with(std::string("：") + fault.chinese)) << shown;
        const std::string inEnglish = english(QString::fromStdString(shown));
        EXPECT_NE(inEnglish.find("Could not write " + folder), std::string::npos) << inEnglish;
        EXPECT_TRUE(inEnglish.ends_with(fault.english)) << inEnglish;
        EXPECT_EQ(readText(file), usable);
    }
}

INSTANTIATE_TEST_SUITE_P(Connections, UsersFileFaults, ::testing::ValuesIn(eachConnection()),
                         [](const auto& info) { return info.param.name; });
