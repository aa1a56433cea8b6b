// The Codex shell connection on temporary homes: per-shell locations, the installation record,
// the startup-file edits, install, removal and status, and the search for the user's own codex.
#include "app/connections/codex/CodexShellConnector.h"
#include "app/platform/Bundle.h"
#include "app/terminals/AgentHostLocator.h"
#include "tests/app/connections/common/ConnectionTestFiles.h"
#include "tests/app/connections/common/InterruptedConnection.h"
#include "tests/common/BuildTree.h"
#include "tests/common/TemporaryHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quorvin::connections;
using quorvin::testing::modeOf;
using quorvin::testing::readText;
using quorvin::testing::writeText;
namespace fs = std::filesystem;
using Shell = CodexShellConnector::Shell;
using ErrorKind = CodexShellConnector::ConnectorError::Kind;

namespace {

// The fixed line the connector uses whenever zsh's directory is the home itself.
constexpr std::string_view kEarlierLine = CodexShellConnector::kEarlierZshSourceLine;

// Tells a rewritten file from an untouched one: a file replaced by a new one gets another inode,
// even if the text is the same. Gives 0 for a path that does not exist, because the structure
// starts zeroed.
ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

// Only the mode matters to most callers, since the search tests look for executables without
// running them.
void makeExecutable(const fs::path& path, const std::string& text = "#!/bin/sh\nexit 0\n") {
    writeText(path, text);
    fs::permissions(path, fs::perms(0755));
}

// Gives the kind of the ConnectorError thrown, or nullopt if the operation went through. Any other
// exception passes on and fails the test, so a file system error cannot be mistaken for a refusal.
template <typename Operation>
std::optional<ErrorKind> connectorErrorOf(Operation&& operation) {
    try {
        operation();
    } catch (const CodexShellConnector::ConnectorError& error) {
        return error.kind();
    }
    return std::nullopt;
}

class ShellConnectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeText(bundle / "scripts/velmoraine-codex.sh", "#!/bin/sh\n# launcher\n");
        writeText(bundle / "scripts/velmoraine-cmux-bridge.pl", "#!/usr/bin/perl\n# bridge\n");
    }

    // The environment is passed in and empty by default, so a test has to name each variable it
    // wants the connector to see.
    CodexShellConnector connector(CodexShellConnector::Environment environment = {}) const {
        return CodexShellConnector(home.path(), std::move(environment), bundle / "scripts/velmoraine-codex.sh",
                                   bundle / "scripts/velmoraine-cmux-bridge.pl");
    }

    // Reads the record from disk at each call, so it shows what was saved and not what the
    // connector holds in memory.
    std::optional<CodexShellConnector::Installation> record(const CodexShellConnector& c) const {
        return CodexShellConnector::installationFromJson(readText(c.installationRecordURL()));
    }

    // Every regular file below the home, with its text, to show that nothing changed.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& item : fs::recursive_directory_iterator(home.path())) {
            // The bundle is the source of an install and not part of what it changes.
            if (item.path().string().starts_with(bundle.string())) continue;
            // Folders are entered with a fixed marker, so a newly created empty folder also makes
            // two snapshots differ. A link to a regular file appears with its target's text; modes
            // are not recorded.
            files[item.path().string()] = item.is_regular_file() ? readText(item.path()) : std::string("<other>");
        }
        return files;
    }

    quorvin::testing::TemporaryHome home;
    // Built from home, so it has to be declared after it. The share/quorvin level is where Bundle
    // looks when it is given home / "bundle".
    fs::path bundle = home / "bundle/share/quorvin";
};

// ---- Locations ------------------------------------------------------------------------------------

struct ZshCase {
    const char* name;
    std::optional<std::string> zdotdir;  // "~" stands for the home directory
    // True where the fixed line is expected in place of one built from the quoted snippet path.
    bool earlierLine;
    std::string directory;  // relative to the home
};

// The fixture already derives from the GoogleTest base class, so only the parameter interface is
// added here.
class ZshEntryTest : public ShellConnectorTest, public ::testing::WithParamInterface<ZshCase> {};

TEST_P(ZshEntryTest, placesSnippetStartupFilesAndSourceLine) {
    const auto& param = GetParam();
    CodexShellConnector::Environment environment;
    if (param.zdotdir) {
        std::string value = *param.zdotdir;
        // The tilde is replaced here in the test; the connector is given a full path.
        if (value.starts_with("~")) value.replace(0, 1, home.path().string());
        environment["ZDOTDIR"] = value;
    }
    const auto entry = connector(environment).entry(Shell::zsh);
    const fs::path directory = param.directory.empty() ? home.path() : home / param.directory;
    EXPECT_EQ(entry.snippet, directory / ".zshrc_velmoraine");
    EXPECT_EQ(entry.startupFiles, (std::vector<fs::path>{directory / ".zshenv", directory / ".zshrc"}));
    if (param.earlierLine) {
        EXPECT_EQ(entry.sourceLine, std::string(kEarlierLine));
    } else {
        const auto quoted = CodexShellConnector::shellQuoted(entry.snippet.string());
        // The file test in front keeps a new shell quiet when the snippet has been deleted but the
        // line is still there.
        EXPECT_EQ(entry.sourceLine, "[[ -f " + quoted + " ]] && source " + quoted);
    }
}

// An unset variable, an empty one, the home with a trailing slash and "~/zdot/.." all come down to
// the home, so they share the fixed line. Any other directory gets a line with its own quoted
// path, and the directory it's checks that the quote in it is escaped.
INSTANTIATE_TEST_SUITE_P(
    Table, ZshEntryTest,
    ::testing::Values(ZshCase{"unset", std::nullopt, true, ""}, ZshCase{"empty", std::string(), true, ""},
                      ZshCase{"home", std::string("~"), true, ""}, ZshCase{"homeWithSlash", std::string("~/"), true, ""},
                      ZshCase{"homeWithDots", std::string("~/zdot/.."), true, ""},
                      ZshCase{"other", std::string("~/zdot"), false, "zdot"},
                      ZshCase{"quote", std::string("~/it's"), false, "it's"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellConnectorTest, quotesAPathWithASingleQuoteForEachShell) {
    // A POSIX shell cannot escape a quote inside single quotes, so the text is closed, an escaped
    // quote is added, and it is opened again: it's becomes 'it'\''s'.
    EXPECT_EQ(CodexShellConnector::shellQuoted("/h/it's"), "'/h/it'\\''s'");
    // Inside fish's single quotes a backslash does escape, so both the quote and the backslash
    // itself get one in front.
    EXPECT_EQ(CodexShellConnector::fishQuoted("/h/it's\\x"), "'/h/it\\'s\\\\x'");
    const auto entry = connector({{"ZDOTDIR", (home / "it's").string()}}).entry(Shell::zsh);
    EXPECT_NE(entry.sourceLine->find("it'\\''s/.zshrc_velmoraine'"), std::string::npos) << *entry.sourceLine;
}

struct RefusedCase {
    const char* name;
    std::string variable;
    std::string value;
    Shell shell;
};

class RefusedDirectoryTest : public ShellConnectorTest, public ::testing::WithParamInterface<RefusedCase> {};

// One unusable directory stops the whole install, even though the other shells could be set up.
// The snapshots on either side show that the refusal comes before the first write.
TEST_P(RefusedDirectoryTest, refusesAndWritesNothing) {
    const auto& param = GetParam();
    const auto c = connector({{param.variable, param.value}});
    EXPECT_EQ(connectorErrorOf([&] { c.entry(param.shell); }), ErrorKind::invalidConfigurationDirectory);
    const auto before = snapshot();
    EXPECT_EQ(connectorErrorOf([&] { c.install(std::nullopt); }), ErrorKind::invalidConfigurationDirectory);
    EXPECT_EQ(snapshot(), before);
}

// These values would either depend on the current folder or break the one-line source command and
// the texts built from them. U+2028 counts as a line break as well. The bash case goes through
// XDG_DATA_HOME because its snippet lies in the connection directory. A relative XDG_DATA_HOME is
// absent here on purpose: it falls back to the default, as ownFilesLieInTheDataHome shows.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedDirectoryTest,
    ::testing::Values(RefusedCase{"zshRelative", "ZDOTDIR", "config/zsh", Shell::zsh},
                      RefusedCase{"zshLineFeed", "ZDOTDIR", "/tmp/a\nb", Shell::zsh},
                      RefusedCase{"zshCarriageReturn", "ZDOTDIR", "/tmp/a\rb", Shell::zsh},
                      RefusedCase{"zshLineSeparator", "ZDOTDIR", "/tmp/a\xE2\x80\xA8" "b", Shell::zsh},
                      RefusedCase{"zshNotUtf8", "ZDOTDIR", "/tmp/a\xFF", Shell::zsh},
                      RefusedCase{"fishRelative", "XDG_CONFIG_HOME", ".config", Shell::fish},
                      RefusedCase{"fishLineFeed", "XDG_CONFIG_HOME", "/tmp/x\n", Shell::fish},
                      RefusedCase{"bashDataHomeLineFeed", "XDG_DATA_HOME", "/tmp/d\nx", Shell::bash}),
    [](const auto& info) { return std::string(info.param.name); });

struct LoginCase {
    const char* name;
    std::vector<std::string> existing;
    std::string expected;
};

class BashLoginFileTest : public ShellConnectorTest, public ::testing::WithParamInterface<LoginCase> {};

// A login bash reads only the first it finds of .bash_profile, .bash_login and .profile. Creating
// .bash_profile next to an existing .profile would therefore switch the user's file off, so a new
// one is chosen only if none of the three exists.
TEST_P(BashLoginFileTest, picksTheFirstExistingLoginFile) {
    for (const auto& name : GetParam().existing) writeText(home / name, "# user\n");
    const auto c = connector();
    const auto entry = c.entry(Shell::bash);
    EXPECT_EQ(entry.startupFiles, (std::vector<fs::path>{home / ".bashrc", home / GetParam().expected}));
    EXPECT_EQ(entry.snippet, c.connectionDirectory() / "bash.sh");
    const auto quoted = CodexShellConnector::shellQuoted(entry.snippet.string());
    // .profile may also be read by other shells, so the line sticks to POSIX syntax and does
    // nothing unless BASH_VERSION is set.
    EXPECT_EQ(entry.sourceLine, "[ -n \"$BASH_VERSION\" ] && [ -f " + quoted + " ] && . " + quoted);
}

INSTANTIATE_TEST_SUITE_P(Table, BashLoginFileTest,
                         ::testing::Values(LoginCase{"none", {}, ".bash_profile"},
                                           LoginCase{"loginAndProfile", {".bash_login", ".profile"}, ".bash_login"},
                                           LoginCase{"profileOnly", {".profile"}, ".profile"},
                                           LoginCase{"all", {".profile", ".bash_profile"}, ".bash_profile"}),
                         [](const auto& info) { return std::string(info.param.name); });

// fish loads the files in conf.d by itself, so there is no startup file to edit and no source line
// to record.
TEST_F(ShellConnectorTest, fishUsesItsConfigurationDirectoryWithoutStartupFiles) {
    const auto byDefault = connector().entry(Shell::fish);
    EXPECT_EQ(byDefault.snippet, home / ".config/fish/conf.d/velmoraine-codex.fish");
    EXPECT_TRUE(byDefault.startupFiles.empty());
    EXPECT_FALSE(byDefault.sourceLine);
    // The dots are resolved in the path's text alone; the folder x does not exist, and the result
    // is still plain cfg.
    const auto configured = connector({{"XDG_CONFIG_HOME", (home / "cfg/./x/..").string()}}).entry(Shell::fish);
    EXPECT_EQ(configured.snippet, home / "cfg/fish/conf.d/velmoraine-codex.fish");
}

TEST_F(ShellConnectorTest, ownFilesLieInTheDataHome) {
    EXPECT_EQ(connector().managedLauncherURL(), home / ".local/share/Velmoraine/CodexConnection/velmoraine-codex");
    EXPECT_EQ(connector({{"XDG_DATA_HOME", (home / "data").string()}}).installationRecordURL(),
              home / "data/Velmoraine/CodexConnection/shell-installation.json");
    // A relative data home is ignored in favour of the default, unlike a relative ZDOTDIR, which
    // is refused.
    EXPECT_EQ(connector({{"XDG_DATA_HOME", "relative"}}).cmuxBridgeCopyURL(),
              home / ".local/share/Velmoraine/CodexConnection/velmoraine-cmux-bridge.pl");
}

TEST_F(ShellConnectorTest, bundleWithoutLauncherOrBridgeIsRefused) {
    const quorvin::platform::Bundle application(home / "bundle");
    EXPECT_NO_THROW(CodexShellConnector{application});
    fs::remove(bundle / "scripts/velmoraine-cmux-bridge.pl");
    // Construction itself throws, so a connector cannot exist without both scripts. Once the
    // launcher is gone too, it is the launcher that gets reported, since it is checked first.
    EXPECT_EQ(connectorErrorOf([&] { CodexShellConnector{application}; }), ErrorKind::missingCmuxBridge);
    fs::remove(bundle / "scripts/velmoraine-codex.sh");
    EXPECT_EQ(connectorErrorOf([&] { CodexShellConnector{application}; }), ErrorKind::missingLauncher);
    // The application's own staged resources are the ones installed.
    const CodexShellConnector staged{quorvin::platform::Bundle(quorvin::testing::stageRoot())};
    // Compares the staged copies with the scripts in the source tree, so a build that stages stale
    // or different files fails here.
    EXPECT_EQ(readText(staged.bundledLauncherURL),
              readText(quorvin::testing::sourceRoot() / "resources/scripts/velmoraine-codex.sh"));
    EXPECT_EQ(readText(*staged.bundledCmuxBridgeURL),
              readText(quorvin::testing::sourceRoot() / "resources/scripts/velmoraine-cmux-bridge.pl"));
    EXPECT_STREQ(CodexShellConnector::ConnectorError(ErrorKind::modifiedSnippet).what(),
                 "Codex 连接配置已被修改，已保留原文件。请先检查配置后重试。");
}

// ---- The record -----------------------------------------------------------------------------------

TEST_F(ShellConnectorTest, recordRoundTripsAndRejectsWhatItCannotRead) {
    // Fills each optional part, with a blank and a percent sign in one path and a quote in the
    // line, so the round trip covers the escaping too.
    const CodexShellConnector::Installation full{
        {{Shell::zsh, "/h/a b/%x/.zshrc_velmoraine", {"/h/.zshenv", "/h/.zshrc"}, "line 'q'"},
         {Shell::fish, "/h/.config/fish/conf.d/velmoraine-codex.fish", {}, std::nullopt}},
        "/usr/bin/codex",
        std::vector<fs::path>{"/h/.zshenv"},
        std::vector<CodexShellConnector::SourceLineEdit>{{"/h/.zshrc", "line 'q'", "\nline 'q'\n"},
                                                         {"/h/.zshenv", "line 'q'", ""}}};
    const auto text = CodexShellConnector::installationJson(full);
    // The record is written as a single line of text.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Paths are stored as file URLs: the blank turns into %20 and the percent sign into %25. An
    // unescaped percent sign would be read back as the start of an escape.
    EXPECT_NE(text.find("file:///h/a%20b/%25x/.zshrc_velmoraine"), std::string::npos) << text;
    EXPECT_EQ(CodexShellConnector::installationFromJson(text), full);

    // Only the required fields, with some slashes escaped as JSON permits. Absent optional parts
    // must come back as nullopt and not as empty lists, because the two are different states in
    // the record.
    const auto minimal = CodexShellConnector::installationFromJson(
        R"({"entries":[{"shell":"bash","snippet":"file:\/\/\/h\/bash.sh","startupFiles":["file:///h/.bashrc"]}]})");
    ASSERT_TRUE(minimal);
    EXPECT_FALSE(minimal->fallbackExecutable);
    EXPECT_FALSE(minimal->createdStartupFiles);
    EXPECT_FALSE(minimal->sourceLineEdits);
    EXPECT_FALSE(minimal->entries.at(0).sourceLine);
    EXPECT_EQ(minimal->entries.at(0).snippet, fs::path("/h/bash.sh"));

    // Each text has one defect: missing entries, an unknown shell, a missing field, a plain path
    // instead of a file URL, or a value of the wrong type. One defect makes the whole record
    // unreadable; there is no partial result.
    for (const char* unreadable : {
             R"({})",
             R"({"entries":[{"shell":"tcsh","snippet":"file:///h/x","startupFiles":[]}]})",
             R"({"entries":[{"shell":"zsh","startupFiles":[]}]})",
             R"({"entries":[{"shell":"zsh","snippet":"file:///h/x"}]})",
             R"({"entries":[{"shell":"zsh","snippet":"/h/x","startupFiles":[]}]})",
             R"({"entries":[{"shell":"zsh","snippet":"file:///h/x","startupFiles":[],"sourceLine":3}]})",
             R"({"entries":[],"fallbackExecutable":true})",
             R"({"entries":[],"createdStartupFiles":"file:///h/x"})",
             R"([])",
             "not json",
         }) {
        EXPECT_FALSE(CodexShellConnector::installationFromJson(unreadable)) << unreadable;
    }
}

TEST_F(ShellConnectorTest, earlierZshSetupJoinsTheRecordedEntriesOnlyByAnExactLine) {
    const auto c = connector();
    const CodexShellConnector::Entry earlier{Shell::zsh, home / ".zshrc_velmoraine", {home / ".zshrc"},
                                             std::string(kEarlierLine)};
    // Two leading blanks are enough to make it a different line, so no earlier setup is
    // recognised.
    writeText(home / ".zshrc", "  " + std::string(kEarlierLine) + "\n");
    EXPECT_TRUE(c.recordedEntries().empty());
    // The line end may be CRLF; it is not counted as part of the line.
    writeText(home / ".zshrc", "export A=1\r\n" + std::string(kEarlierLine) + "\r\nalias x=y\n");
    EXPECT_EQ(c.recordedEntries(), std::vector<CodexShellConnector::Entry>{earlier});

    // Already recorded under the same snippet: not added a second time.
    fs::create_directories(c.connectionDirectory());
    // The recorded entry has the same snippet but more startup files than the one found in .zshrc.
    // The comparison goes by snippet, so the recorded entry stands alone.
    CodexShellConnector::Installation installation{{CodexShellConnector::Entry{
                                                       Shell::zsh, home / ".zshrc_velmoraine",
                                                       {home / ".zshenv", home / ".zshrc"}, std::string(kEarlierLine)}},
                                                   std::nullopt, std::nullopt, std::nullopt};
    writeText(c.installationRecordURL(), CodexShellConnector::installationJson(installation));
    EXPECT_EQ(c.recordedEntries(), installation.entries);

    writeText(c.installationRecordURL(), "{\"entries\": 7}");
    // A record that exists but cannot be read is an error, not the same as having no record;
    // taking it for none would lose track of what was installed.
    EXPECT_THROW(c.recordedEntries(), fs::filesystem_error);
}

// ---- Texts ----------------------------------------------------------------------------------------

TEST_F(ShellConnectorTest, snippetsCarryHeaderQuotedLauncherAndFallback) {
    // A quote, a blank and a backslash in one path put both quoting functions to work.
    const auto c = connector({{"XDG_DATA_HOME", (home / "it's \\ data").string()}});
    const std::string launcher = c.managedLauncherURL().string();
    for (const auto shell : CodexShellConnector::allShells) {
        const auto none = c.snippetText(shell, std::nullopt);
        EXPECT_TRUE(none.starts_with(std::string(CodexShellConnector::kManagedHeaderLine) + "\n"));
        EXPECT_TRUE(none.ends_with("\n"));
        // What the connector writes it must also recognise later, or its next install or removal
        // would refuse its own snippet.
        EXPECT_TRUE(c.ownsSnippet(none, shell));
        const bool fish = shell == Shell::fish;
        const auto quotedLauncher = fish ? CodexShellConnector::fishQuoted(launcher) : CodexShellConnector::shellQuoted(launcher);
        EXPECT_NE(none.find(quotedLauncher), std::string::npos) << none;
        // Without a fallback the variable is still written, with an empty value, so the snippet
        // has the same form either way.
        EXPECT_NE(none.find(fish ? "set velmoraine_codex_original ''\n" : "velmoraine_codex_original=''\n"),
                  std::string::npos);
        const auto with = c.snippetText(shell, "/opt/it's/codex");
        EXPECT_NE(with.find(fish ? "'/opt/it\\'s/codex'" : "'/opt/it'\\''s/codex'"), std::string::npos) << with;
    }
    // Both commands search PATH for a program only. A plain lookup would find the codex function
    // the snippet defines.
    EXPECT_NE(c.snippetText(Shell::zsh, std::nullopt).find("builtin whence -p codex"), std::string::npos);
    EXPECT_NE(c.snippetText(Shell::bash, std::nullopt).find("builtin type -P codex"), std::string::npos);
}

// Ownership permits overwriting and deleting, so the comparison has to be strict: one more line or
// a missing final line feed makes the text the user's. The earlier form existed for zsh only, so
// the same text is not accepted for bash.
TEST_F(ShellConnectorTest, recognisesOnlyTheExactEarlierSnippet) {
    const auto c = connector();
    const std::string launcher = c.managedLauncherURL().string();
    const std::string exact = "export VELMORAINE_ORIGINAL_CODEX='/usr/bin/codex'\nfunction codex() { \"" + launcher +
                              "\" \"$@\"; }\n";
    EXPECT_TRUE(c.isEarlierSnippet(exact, Shell::zsh));
    EXPECT_TRUE(c.ownsSnippet(exact, Shell::zsh));
    EXPECT_FALSE(c.isEarlierSnippet(exact, Shell::bash));
    EXPECT_FALSE(c.isEarlierSnippet(exact + "echo more\n", Shell::zsh));
    EXPECT_FALSE(c.isEarlierSnippet(exact.substr(0, exact.size() - 1), Shell::zsh));
    // The earlier form had the bare launcher path between double quotes, so the same path with
    // single quotes added does not match.
    EXPECT_FALSE(c.isEarlierSnippet("export VELMORAINE_ORIGINAL_CODEX='/usr/bin/codex'\nfunction codex() { \"" +
                                        CodexShellConnector::shellQuoted(launcher) + "\" \"$@\"; }\n",
                                    Shell::zsh));
    EXPECT_FALSE(c.ownsSnippet("# my own codex function\n", Shell::zsh));
}

// ---- Startup files --------------------------------------------------------------------------------

struct EnsureCase {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    std::string after;                  // "L" stands for the source line
    // Whether the file is expected to be replaced, which shows as a changed inode.
    bool rewritten;
};

class EnsureSourceLineTest : public ShellConnectorTest, public ::testing::WithParamInterface<EnsureCase> {};

// Continues behind the inserted text, so a capital L inside the line is not expanded in its turn.
// The texts in the tables must therefore use a capital L for nothing but the placeholder.
std::string withLine(std::string text, const std::string& line) {
    for (std::size_t at = 0; (at = text.find('L', at)) != std::string::npos; at += line.size()) text.replace(at, 1, line);
    return text;
}

TEST_P(EnsureSourceLineTest, addsTheLineOnceOnALineOfItsOwn) {
    const std::string line = "[ -f '/x/it'\\''s' ] && . '/x/it'\\''s'";
    // The folder sub does not exist in the case without a file, so the edit has to create it as
    // well.
    const fs::path file = home / "sub/.rc";
    if (GetParam().before) writeText(file, withLine(*GetParam().before, line));
    const auto inode = inodeOf(file);
    CodexShellConnector::ensureSourceLine(line, file);
    EXPECT_EQ(readText(file), withLine(GetParam().after, line));
    if (GetParam().before) {
        // Equal contents are not enough when the line is already there: the file must not have
        // been replaced at all. The case without a file has no earlier inode to compare.
        EXPECT_EQ(inodeOf(file) != inode, GetParam().rewritten);
    }
}

// "a" becomes "a", a line feed and the line, since without that line feed the line would join onto
// the user's last one. A line at the very end counts as present even without a line feed, while
// one behind a comment sign does not, because only whole lines are compared.
INSTANTIATE_TEST_SUITE_P(Table, EnsureSourceLineTest,
                         ::testing::Values(EnsureCase{"missing", std::nullopt, "L\n", true},
                                           EnsureCase{"empty", std::string(), "L\n", true},
                                           EnsureCase{"noFinalLineFeed", std::string("a"), "a\nL\n", true},
                                           EnsureCase{"finalLineFeed", std::string("a\n"), "a\nL\n", true},
                                           EnsureCase{"presentAtEnd", std::string("a\nL"), "a\nL", false},
                                           EnsureCase{"presentWithCrLf", std::string("a\r\nL\r\nb\n"), "a\r\nL\r\nb\n", false},
                                           EnsureCase{"onlyInsideALine", std::string("# L\n"), "# L\nL\n", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RemoveCase {
    const char* name;
    std::string before;
    // Whether the file is passed on as one the install created.
    bool listedAsCreated;
    std::optional<std::string> after;  // nullopt: deleted
};

class RemoveSourceLineTest : public ShellConnectorTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveSourceLineTest, takesOutExactLinesAndDeletesOnlyEmptyCreatedFiles) {
    const fs::path file = home / ".rc";
    writeText(file, withLine(GetParam().before, "LINE"));
    // The outer optional is filled in both cases, so these rows tell a listed file from an
    // unlisted one and not a missing list from a present one.
    const std::optional<std::vector<fs::path>> created =
        GetParam().listedAsCreated ? std::vector<fs::path>{file} : std::vector<fs::path>{};
    CodexShellConnector::removeSourceLine("LINE", file, created);
    if (GetParam().after) {
        EXPECT_EQ(readText(file), *GetParam().after);
    } else {
        EXPECT_FALSE(fs::exists(file));
    }
}

// Deleting takes two conditions: the file is listed as created and nothing is left in it. "L\n" is
// deleted if listed and stays as an empty file if not, while "L\nmine\n" keeps "mine\n" even if
// listed. A line goes together with its own line end, so CRLF files keep theirs, and each copy is
// taken out.
INSTANTIATE_TEST_SUITE_P(Table, RemoveSourceLineTest,
                         ::testing::Values(RemoveCase{"keepsOtherLine", "a\nL\n", false, "a\n"},
                                           RemoveCase{"createdAndEmpty", "L\n", true, std::nullopt},
                                           RemoveCase{"notCreatedLeavesEmpty", "L\n", false, ""},
                                           RemoveCase{"createdButFilled", "L\nmine\n", true, "mine\n"},
                                           RemoveCase{"carriageReturnLineEnds", "a\r\nL\r\nb\r\n", false, "a\r\nb\r\n"},
                                           RemoveCase{"twoCopies", "L\nx\nL\n", false, "x\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Removal with what installing appended gives the file back byte for byte; a line that was there
// already goes too; a file turned to CRLF line ends since loses just our line.
TEST_F(ShellConnectorTest, removalGivesBackTheStartupFileAsInstallingFoundIt) {
    struct Case {
        const char* name;
        std::string before;
        std::string connected;                      // "L" stands for the source line
        std::function<std::string(std::string)> userEdit;  // applied after connecting
        std::string after;
    };
    // Mimics an editor that saves the connected file with Windows line ends, so the text that was
    // appended no longer occurs in it literally.
    const auto crlf = [](std::string text) {
        std::string converted;
        for (const char c : text) converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return converted;
    };
    const auto same = [](std::string text) { return text; };
    // A backslash before a line end makes the shell join the next line to the command, so an extra
    // empty line goes between it and ours. Removal has to take that empty line out again. Where
    // the user has edited the file since, only the line itself can go.
    const Case cases[] = {
        {"final newline", "a\n", "a\nL\n", same, "a\n"},
        {"no final newline", "a", "a\nL\n", same, "a"},
        {"trailing backslash", "alias g='git status' \\\n", "alias g='git status' \\\n\nL\n", same,
         "alias g='git status' \\\n"},
        {"trailing backslash, no final newline", "x \\", "x \\\n\nL\n", same, "x \\"},
        // Our line names our own snippet: whoever wrote it there, it is ours and goes.
        {"line already there", "L\na\n", "L\na\n", same, "a\n"},
        {"CRLF after connecting", "a\n", "a\nL\n", crlf, "a\r\n"},
        {"the user's line added after ours", "a\n", "a\nL\n", [](std::string t) { return t + "b\n"; }, "a\nb\n"},
    };
    const std::string line = "[ -f '/x/s' ] && . '/x/s'";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = home / ".rc";
        writeText(file, withLine(c.before, line));
        // The returned text is exactly what was added. For "a" without a final line feed that
        // includes the line feed in front, and only by handing it back can the removal return to
        // "a" instead of "a\n".
        const auto appended = CodexShellConnector::ensureSourceLine(line, file);
        EXPECT_EQ(readText(file), withLine(c.connected, line));
        writeText(file, c.userEdit(readText(file)));
        CodexShellConnector::removeSourceLine(line, file, std::vector<fs::path>{}, appended);
        EXPECT_EQ(readText(file), withLine(c.after, line));
    }
}

TEST_F(ShellConnectorTest, linkedStartupFileEditsItsTargetAndStaysALink) {
    writeText(home / "dotfiles/zshrc", "alias ll='ls -l'\n");
    fs::create_symlink(home / "dotfiles/zshrc", home / ".zshrc");
    CodexShellConnector::ensureSourceLine("LINE", home / ".zshrc");
    // Replacing the file under the link's own path would turn the link into a plain file and cut
    // it off from the user's dotfiles.
    EXPECT_TRUE(fs::is_symlink(home / ".zshrc"));
    EXPECT_EQ(readText(home / "dotfiles/zshrc"), "alias ll='ls -l'\nLINE\n");

    // Made through the link (listed where it was made) and emptied: it goes, the link stays as it
    // was found, dangling.
    writeText(home / "dotfiles/zshrc", "LINE\n");
    // Both the link and its target are listed, because the file was made at the target while the
    // startup file is known by the link's path.
    CodexShellConnector::removeSourceLine("LINE", home / ".zshrc",
                                          std::vector<fs::path>{home / ".zshrc", home / "dotfiles/zshrc"});
    EXPECT_TRUE(fs::is_symlink(home / ".zshrc"));
    EXPECT_FALSE(fs::exists(home / "dotfiles/zshrc"));

    // A link whose target does not exist yet gets its target created.
    fs::create_symlink(home / "dotfiles/bashrc", home / ".bashrc");
    // The folder exists but the target does not; the edit follows the link and creates the file it
    // names.
    CodexShellConnector::ensureSourceLine("LINE", home / ".bashrc");
    EXPECT_TRUE(fs::is_symlink(home / ".bashrc"));
    EXPECT_EQ(readText(home / "dotfiles/bashrc"), "LINE\n");
}

TEST_F(ShellConnectorTest, startupFileThatIsNotUtf8IsNeverRewritten) {
    // The byte E9 followed by a line feed is not valid UTF-8. Adding and removing both refuse it,
    // so the user's bytes cannot be changed by a conversion.
    writeText(home / ".bashrc", "caf\xE9\n");
    EXPECT_THROW(CodexShellConnector::ensureSourceLine("LINE", home / ".bashrc"), fs::filesystem_error);
    EXPECT_THROW(CodexShellConnector::removeSourceLine("LINE", home / ".bashrc", std::nullopt), fs::filesystem_error);
    EXPECT_EQ(readText(home / ".bashrc"), "caf\xE9\n");
}

// ---- Install, removal, status ---------------------------------------------------------------------

TEST_F(ShellConnectorTest, firstInstallWritesEverythingAndRecordsCreatedFiles) {
    // One startup file of each shell exists and the other does not, so the record has to tell
    // created files from edited ones. .zshrc has no final line feed, which the install must
    // supply.
    writeText(home / ".bash_profile", "# login\n");
    writeText(home / ".zshrc", "export EDITOR=vi");
    makeExecutable(home / "bin/codex");
    // PATH leads to the test's own codex, so the expected fallback is known.
    const auto c = connector({{"PATH", (home / "bin").string()}});
    c.install(std::nullopt);

    const auto installation = record(c);
    ASSERT_TRUE(installation);
    ASSERT_EQ(installation->entries.size(), 3u);
    // The order zsh, bash, fish matters to later tests, since an install and a removal that stop
    // part way have worked through the entries in this order.
    EXPECT_EQ(installation->entries[0], c.entry(Shell::zsh));
    EXPECT_EQ(installation->entries[1], c.entry(Shell::bash));
    EXPECT_EQ(installation->entries[2], c.entry(Shell::fish));
    EXPECT_EQ(installation->fallbackExecutable, (home / "bin/codex").string());
    // Only the two files that did not exist are listed; .zshrc and .bash_profile must not be, or a
    // removal could delete the user's files.
    EXPECT_EQ(installation->createdStartupFiles, (std::vector<fs::path>{home / ".zshenv", home / ".bashrc"}));

    EXPECT_EQ(readText(home / ".zshenv"), std::string(kEarlierLine) + "\n");
    EXPECT_EQ(readText(home / ".zshrc"), "export EDITOR=vi\n" + std::string(kEarlierLine) + "\n");
    EXPECT_EQ(readText(home / ".bash_profile"), "# login\n" + *installation->entries[1].sourceLine + "\n");
    EXPECT_EQ(readText(home / ".bashrc"), *installation->entries[1].sourceLine + "\n");
    EXPECT_EQ(readText(home / ".config/fish/conf.d/velmoraine-codex.fish"),
              c.snippetText(Shell::fish, (home / "bin/codex").string()));
    // The snippets carry the same fallback as the record, so a shell can find the user's codex
    // without reading the record.
    EXPECT_EQ(readText(home / ".zshrc_velmoraine"), c.snippetText(Shell::zsh, (home / "bin/codex").string()));
    EXPECT_EQ(readText(c.managedLauncherURL()), "#!/bin/sh\n# launcher\n");
    EXPECT_EQ(modeOf(c.managedLauncherURL()), 0755u);
    EXPECT_EQ(modeOf(c.cmuxBridgeCopyURL()), 0755u);
    EXPECT_TRUE(c.isInstalled());
    EXPECT_TRUE(c.hasExistingInstallation());
}

TEST_F(ShellConnectorTest, secondInstallChangesNoStartupFileAndAddsNoEntry) {
    // The first install has ZDOTDIR set to the home with a trailing slash, the second has it
    // unset. Both mean the same directory and must lead to the same entry, not to a second one.
    const auto c = connector({{"ZDOTDIR", home.path().string() + "/"}});
    c.install(std::nullopt);
    std::map<fs::path, ino_t> inodes;
    for (const char* name : {".zshenv", ".zshrc", ".bashrc", ".bash_profile"}) inodes[home / name] = inodeOf(home / name);
    const auto before = record(c);
    connector().install(std::nullopt);
    // The inode shows that no startup file was replaced, not even by one with the same text.
    for (const auto& [path, inode] : inodes) EXPECT_EQ(inodeOf(path), inode) << path;
    EXPECT_EQ(record(c), before);
}

TEST_F(ShellConnectorTest, changedZdotdirKeepsBothZshEntries) {
    connector().install(std::nullopt);
    // The data home is unchanged, so this connector works on the same record as the first.
    const auto other = connector({{"ZDOTDIR", (home / "zdot").string()}});
    other.install(std::nullopt);
    const auto installation = record(other);
    ASSERT_TRUE(installation);
    ASSERT_EQ(installation->entries.size(), 4u);
    // The new place is added at the end and the earlier zsh entry stays, so a removal later
    // reaches both directories.
    EXPECT_EQ(installation->entries[3], other.entry(Shell::zsh));
    // The snippet in the former directory is kept current too, as shells started without the new
    // ZDOTDIR still read it.
    EXPECT_EQ(readText(home / ".zshrc_velmoraine"), other.snippetText(Shell::zsh, std::nullopt));
    EXPECT_EQ(readText(home / "zdot/.zshrc_velmoraine"), other.snippetText(Shell::zsh, std::nullopt));
    for (const auto& file : {home / ".zshrc", home / "zdot/.zshrc", home / "zdot/.zshenv"}) {
        EXPECT_NE(readText(file).find("velmoraine"), std::string::npos) << file;
    }
    EXPECT_TRUE(other.isInstalled());
}

TEST_F(ShellConnectorTest, modifiedOrLinkedSnippetRefusesInstallAndChangesNothing) {
    const auto c = connector();
    // No managed header and not the earlier form, so the text counts as the user's.
    writeText(home / ".zshrc_velmoraine", "# my own codex\nfunction codex() { echo hi; }\n");
    auto before = snapshot();
    // The zsh snippet is refused before any other shell's files are written, which the equal
    // snapshots show.
    EXPECT_EQ(connectorErrorOf([&] { c.install(std::nullopt); }), ErrorKind::modifiedSnippet);
    EXPECT_EQ(snapshot(), before);

    fs::remove(home / ".zshrc_velmoraine");
    // The text is exactly right this time and the refusal comes from the link alone: writing there
    // would reach a file elsewhere.
    writeText(home / "elsewhere", c.snippetText(Shell::zsh, std::nullopt));
    fs::create_symlink(home / "elsewhere", home / ".zshrc_velmoraine");
    before = snapshot();
    EXPECT_EQ(connectorErrorOf([&] { c.install(std::nullopt); }), ErrorKind::modifiedSnippet);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ShellConnectorTest, earlierZshSetupIsCarriedIntoTheRecordAndOverwritten) {
    const auto c = connector();
    writeText(home / ".zshrc_velmoraine", "export VELMORAINE_ORIGINAL_CODEX='/usr/bin/codex'\nfunction codex() { \"" +
                                              c.managedLauncherURL().string() + "\" \"$@\"; }\n");
    writeText(home / ".zshrc", std::string(kEarlierLine) + "\n");
    // An earlier setup counts as an existing installation even without a record, but not as a
    // complete one.
    EXPECT_TRUE(c.hasExistingInstallation());
    EXPECT_FALSE(c.isInstalled());
    c.install(std::nullopt);
    const auto installation = record(c);
    ASSERT_TRUE(installation);
    // The earlier entry comes first and lists .zshrc alone; the three current entries follow. Two
    // entries thus share one snippet path, and the old line stays accounted for.
    ASSERT_EQ(installation->entries.size(), 4u);
    EXPECT_EQ(installation->entries[0].startupFiles, std::vector<fs::path>{home / ".zshrc"});
    EXPECT_EQ(installation->entries[1], c.entry(Shell::zsh));
    EXPECT_TRUE(readText(home / ".zshrc_velmoraine").starts_with(CodexShellConnector::kManagedHeaderLine));
}

TEST_F(ShellConnectorTest, recordedFallbackIsKeptOnlyWhileStillUsable) {
    makeExecutable(home / "tools/codex");
    connector({{"PATH", (home / "tools").string()}}).install(std::nullopt);
    // This PATH offers no codex, so the fallback can only come from the record.
    const auto c = connector({{"PATH", "/nonexistent"}});
    c.install(std::nullopt);
    EXPECT_EQ(record(c)->fallbackExecutable, (home / "tools/codex").string());
    // Without its execute bits the recorded program no longer qualifies, so the next install drops
    // it from the record and from the snippet instead of pointing to something that cannot run.
    fs::permissions(home / "tools/codex", fs::perms(0644));
    c.install(std::nullopt);
    EXPECT_FALSE(record(c)->fallbackExecutable);
    EXPECT_NE(readText(home / ".zshrc_velmoraine").find("velmoraine_codex_original=''\n"), std::string::npos);
}

TEST_F(ShellConnectorTest, removalWithNothingInstalledWritesNothing) {
    const auto before = snapshot();
    const auto c = connector();
    // Removing nothing is not an error, and it must not create the connection directory as a side
    // effect.
    EXPECT_NO_THROW(c.remove());
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(fs::exists(c.connectionDirectory()));
}

TEST_F(ShellConnectorTest, removalUndoesTheInstallAndLeavesThePassThroughLauncher) {
    writeText(home / ".bashrc", "alias l=ls\n");
    makeExecutable(home / "bin/codex");
    const auto c = connector({{"PATH", (home / "bin").string()}});
    c.install(std::nullopt);
    // The user has since written into a file the install created.
    writeText(home / ".bash_profile", readText(home / ".bash_profile") + "export MINE=1\n");
    c.remove();

    EXPECT_EQ(readText(home / ".bashrc"), "alias l=ls\n");
    // Only our line is gone; the created files without text of the user's own are deleted below.
    EXPECT_EQ(readText(home / ".bash_profile"), "export MINE=1\n");
    EXPECT_FALSE(fs::exists(home / ".zshenv"));
    EXPECT_FALSE(fs::exists(home / ".zshrc"));
    EXPECT_FALSE(fs::exists(home / ".zshrc_velmoraine"));
    EXPECT_FALSE(fs::exists(home / ".config/fish/conf.d/velmoraine-codex.fish"));
    EXPECT_FALSE(fs::exists(c.connectionDirectory() / "bash.sh"));
    EXPECT_FALSE(fs::exists(c.installationRecordURL()));
    EXPECT_FALSE(fs::exists(c.cmuxBridgeCopyURL()));
    // The full launcher is replaced by a short one that carries the path of the user's codex, and
    // it has to stay executable.
    EXPECT_EQ(readText(c.managedLauncherURL()), CodexShellConnector::passThroughLauncherText((home / "bin/codex").string()));
    EXPECT_EQ(modeOf(c.managedLauncherURL()), 0755u);
    int moved = 0;
    // The bridge copy is moved aside, not deleted. The walk searches the whole backup folder
    // because the test does not fix the name of the folder in between.
    for (const auto& item : fs::recursive_directory_iterator(c.connectionDirectory() / "Backups"))
        moved += item.path().filename() == "velmoraine-cmux-bridge.pl";
    EXPECT_EQ(moved, 1);
    EXPECT_FALSE(c.isInstalled());
    EXPECT_FALSE(c.hasExistingInstallation());
}

TEST_F(ShellConnectorTest, removalStopsAtAModifiedSnippetAndKeepsTheRecord) {
    const auto c = connector();
    c.install(std::nullopt);
    // Without the managed header the bash snippet counts as the user's, so the removal must stop
    // there instead of deleting it.
    writeText(c.connectionDirectory() / "bash.sh", "# mine now\n");
    EXPECT_EQ(connectorErrorOf([&] { c.remove(); }), ErrorKind::modifiedSnippet);
    EXPECT_EQ(readText(c.connectionDirectory() / "bash.sh"), "# mine now\n");
    // The record is the list of what is left to take out, so it stays until the removal gets
    // through; a later attempt can then go on from here.
    EXPECT_TRUE(fs::exists(c.installationRecordURL()));
    EXPECT_FALSE(fs::exists(home / ".zshrc_velmoraine"));  // the zsh entry came first and is gone
    // Within an entry the source line goes before the snippet is dealt with, so the kept file is
    // no longer loaded.
    EXPECT_EQ(readText(home / ".bashrc").find("bash.sh"), std::string::npos);
    EXPECT_TRUE(c.hasExistingInstallation());
}

// ---- Interruptions, lost records and earlier setups ----------------------------------------------

struct InterruptionCase {
    const char* name;
    quorvin::testing::Interruption interruption;
    std::map<std::string, std::string> usersFiles;  // relative to the home
    bool earlierZshSetup = false;
};

// Takes no ShellConnectorTest home, because checkEveryInterruption passes a home to the function
// it is given.
class ShellInterruptionTest : public ::testing::TestWithParam<InterruptionCase> {};

TEST_P(ShellInterruptionTest, everyInterruptedConnectIsCompletedOrUndone) {
    using quorvin::testing::InterruptibleConnection;
    // Copied, so the functions below can hold it by value.
    const InterruptionCase param = GetParam();
    quorvin::testing::checkEveryInterruption(
        [param](const quorvin::testing::TemporaryHome& home) {
            const fs::path bundle = home / "bundle";
            writeText(bundle / "velmoraine-codex.sh", "#!/bin/sh\n# launcher\n");
            writeText(bundle / "velmoraine-cmux-bridge.pl", "#!/usr/bin/perl\n# bridge\n");
            // Shared by the functions below, which go on being used after this one has returned.
            // For the same reason they hold paths by value and not a reference to the home.
            auto c = std::make_shared<CodexShellConnector>(home.path(), CodexShellConnector::Environment{},
                                                           bundle / "velmoraine-codex.sh",
                                                           bundle / "velmoraine-cmux-bridge.pl");
            const fs::path connection = c->connectionDirectory();
            const fs::path homePath = home.path();
            InterruptibleConnection drive;
            drive.prepareUsersFiles = [homePath, param] {
                for (const auto& [name, text] : param.usersFiles) writeText(homePath / name, text);
            };
            if (param.earlierZshSetup) {
                drive.earlierSetup = [homePath, c] {
                    // The zsh-only release: its snippet and its line, and no record.
                    writeText(homePath / ".zshrc_velmoraine", "export VELMORAINE_ORIGINAL_CODEX='/usr/bin/codex'\n"
                                                              "function codex() { \"" +
                                                                  c->managedLauncherURL().string() + "\" \"$@\"; }\n");
                    // Appends to what .zshrc holds, so the user's files must be in place first.
                    // Both cases with an earlier setup supply a .zshrc that ends in a line feed.
                    writeText(homePath / ".zshrc", readText(homePath / ".zshrc") + std::string(kEarlierLine) + "\n");
                };
            }
            drive.connect = [c] { c->install(std::nullopt); };
            // The controller's start-up: repair what it finds of a connection.
            drive.restart = [c] {
                // Reports false if nothing of a connection is found. A partial one is enough to
                // trigger the repair, and the result then tells whether the install went through.
                if (!c->isInstalled() && !c->hasExistingInstallation()) return false;
                return quorvin::testing::succeeds([&] { c->install(std::nullopt); });
            };
            drive.disconnect = [c] { c->remove(); };
            drive.isConnected = [c] { return c->isInstalled(); };
            drive.loseRecord = [c] { fs::remove(c->installationRecordURL()); };
            // Holds the script sources and the connector's own data, as opposed to the user's
            // files.
            drive.ownFolders = {bundle, homePath / ".local/share/Velmoraine"};
            // Collects the names of files the removal should have taken, so an empty text means
            // that nothing is left and a failure names what is.
            drive.leftovers = [connection] {
                std::string left;
                for (auto it = fs::recursive_directory_iterator(connection); it != fs::recursive_directory_iterator(); ++it) {
                    if (it->path().filename() == "Backups") {
                        // Files moved aside belong in the backup folder, so it is not searched.
                        it.disable_recursion_pending();
                        continue;
                    }
                    // The pass-through launcher stays on purpose: an old shell may still call it.
                    const bool launcher = it->path().filename() == "velmoraine-codex" &&
                                          readText(it->path()).starts_with("#!/bin/sh\noriginal=");
                    if (!it->is_directory() && !launcher) left += it->path().filename().string() + " ";
                }
                return left;
            };
            return drive;
        },
        param.interruption);
}

// The plain cases cover .bashrc without a final line feed and a home with no startup files. The
// .profile in recordLost makes bash use that file instead of a new .bash_profile. Over the earlier
// zsh setup, .zshrc already holds our line before the connect begins.
INSTANTIATE_TEST_SUITE_P(
    Table, ShellInterruptionTest,
    ::testing::Values(
        InterruptionCase{"startupFilesWithAndWithoutAFinalLineFeed",
                         quorvin::testing::Interruption::plain,
                         {{".zshrc", "export A=1\n"}, {".bashrc", "alias l=ls"}}},
        InterruptionCase{"noStartupFilesAtAll", quorvin::testing::Interruption::plain, {}},
        InterruptionCase{"recordLost",
                         quorvin::testing::Interruption::recordLost,
                         {{".zshrc", "export A=1\n"}, {".bashrc", "alias l=ls\n"}, {".profile", "PATH=$PATH\n"}}},
        InterruptionCase{"overTheEarlierZshSetup",
                         quorvin::testing::Interruption::plain,
                         {{".zshrc", "export A=1\n"}, {".bashrc", "alias l=ls\n"}},
                         true},
        InterruptionCase{"overTheEarlierZshSetupWithTheRecordLost",
                         quorvin::testing::Interruption::recordLost,
                         {{".zshrc", "export A=1\n"}},
                         true}),
    [](const auto& info) { return std::string(info.param.name); });

// The issue as a user met it: a connect that stops part way (a ~/.config that is a file), one that
// then succeeds, and a removal: neither run's lines nor the files they made stay behind.
TEST_F(ShellConnectorTest, aConnectThatStoppedPartWayIsUndoneByTheRemovalAfterTheNextOne) {
    writeText(home / ".zshrc", "export A=1\n");
    writeText(home / ".bashrc", "alias l=ls\n");
    // A plain file where fish needs a folder makes the install fail at the last shell, when the
    // lines for zsh and bash are already written.
    writeText(home / ".config", "not a folder");
    const auto c = connector();
    EXPECT_THROW(c.install(std::nullopt), fs::filesystem_error);
    EXPECT_NE(readText(home / ".bashrc").find("bash.sh"), std::string::npos);
    fs::remove(home / ".config");
    // This run finds the lines of the failed one in place. Taking them for the user's own would
    // leave them behind after the removal.
    c.install(std::nullopt);
    c.remove();
    EXPECT_EQ(readText(home / ".zshrc"), "export A=1\n");
    EXPECT_EQ(readText(home / ".bashrc"), "alias l=ls\n");
    EXPECT_FALSE(fs::exists(home / ".zshenv"));
    EXPECT_FALSE(fs::exists(home / ".bash_profile"));
}

// Records an earlier build wrote: one from a run that stopped before it noted any edit, and one
// that noted the lines as the user's (an empty appended text). Neither keeps our lines or the
// files made for them.
TEST_F(ShellConnectorTest, recordsOfAnEarlierBuildStillLetTheRemovalTakeEverythingOut) {
    for (const char* edits : {"[]", "user's lines"}) {
        SCOPED_TRACE(edits);
        // Drops the record and the launcher of the round before; the user's two files are reset
        // and the two created ones deleted, so both rounds start alike.
        fs::remove_all(home / ".local");
        writeText(home / ".zshrc", "export A=1\n");
        writeText(home / ".bashrc", "alias l=ls\n");
        fs::remove(home / ".zshenv");
        fs::remove(home / ".bash_profile");
        const auto c = connector();
        c.install(std::nullopt);
        auto earlier = *record(c);
        // Here the list is present but empty, which is not the same as absent. The repeated
        // install then finds its lines already there and must still leave the removal able to undo
        // them.
        if (std::string(edits) == "[]") {
            earlier.sourceLineEdits = std::vector<CodexShellConnector::SourceLineEdit>{};
            writeText(c.installationRecordURL(), CodexShellConnector::installationJson(earlier));
            c.install(std::nullopt);  // the start-up repair of that build's connection
        } else {
            // Keeps each edit but empties its text, so the removal cannot look for the appended
            // bytes and has to go by the line itself.
            for (auto& edit : *earlier.sourceLineEdits) edit.appended.clear();
            writeText(c.installationRecordURL(), CodexShellConnector::installationJson(earlier));
        }
        c.remove();
        EXPECT_EQ(readText(home / ".zshrc"), "export A=1\n");
        EXPECT_EQ(readText(home / ".bashrc"), "alias l=ls\n");
        EXPECT_FALSE(fs::exists(home / ".zshenv"));
        EXPECT_FALSE(fs::exists(home / ".bash_profile"));
    }
}

// A startup file the install made, later turned by the user into a link to a dotfiles file: the
// link and the file it names are the user's; only our line leaves the file.
TEST_F(ShellConnectorTest, aCreatedStartupFileTurnedIntoALinkIsNotDeleted) {
    const auto c = connector();
    c.install(std::nullopt);
    // The install created this file, so its whole text is our line.
    const std::string line = readText(home / ".zshenv");
    writeText(home / "dotfiles/zshenv", line);
    fs::remove(home / ".zshenv");
    // The link is relative and is resolved from the home folder. The path is still on the created
    // list, but it now names something the user made.
    fs::create_symlink("dotfiles/zshenv", home / ".zshenv");
    c.remove();
    EXPECT_TRUE(fs::is_symlink(home / ".zshenv"));
    ASSERT_TRUE(fs::exists(home / "dotfiles/zshenv"));
    // Empty and yet not deleted, unlike a created file that was left where the install put it.
    EXPECT_EQ(readText(home / "dotfiles/zshenv"), "");
}

// A startup file that was a link to a dotfiles file not made yet: the install makes that file, and
// the removal takes it away again, leaving the link as it was found.
TEST_F(ShellConnectorTest, aFileMadeThroughADanglingLinkGoesAndTheLinkStays) {
    fs::create_directories(home / "dotfiles");
    // The link is there but leads to nothing, so the target is the file that gets created.
    fs::create_symlink("dotfiles/bashrc", home / ".bashrc");
    const auto c = connector();
    c.install(std::nullopt);
    EXPECT_NE(readText(home / "dotfiles/bashrc").find("bash.sh"), std::string::npos);
    c.remove();
    EXPECT_TRUE(fs::is_symlink(home / ".bashrc"));
    // Compares the link's own text, so a link replaced by an absolute one would be noticed as
    // well.
    EXPECT_EQ(fs::read_symlink(home / ".bashrc"), "dotfiles/bashrc");
    EXPECT_FALSE(fs::exists(home / "dotfiles/bashrc"));
}

// A startup file with a second name (a hard link kept elsewhere) is refused, not split in two.
TEST_F(ShellConnectorTest, aHardLinkedStartupFileIsRefusedAndStaysOneFile) {
    writeText(home / ".bashrc", "alias l=ls\n");
    // Replacing .bashrc with a new file would leave the other name on the old inode, and the two
    // would drift apart from then on.
    fs::create_hard_link(home / ".bashrc", home / "dotfiles-bashrc");
    const auto c = connector();
    try {
        c.install(std::nullopt);
        FAIL() << "the install must refuse";
    } catch (const fs::filesystem_error& error) {
        // The error code tells this refusal from any other file system error the install might
        // raise.
        EXPECT_EQ(error.code(), std::errc::too_many_links);
    }
    EXPECT_EQ(readText(home / ".bashrc"), "alias l=ls\n");
    // True only while both names lead to the same file, which equal text alone would not show.
    EXPECT_TRUE(fs::equivalent(home / ".bashrc", home / "dotfiles-bashrc"));
}

// On a file system without RENAME_NOREPLACE (NFS, eCryptfs, FUSE) the removal still moves the
// bridge copy aside, and never over anything.
TEST_F(ShellConnectorTest, removalCompletesWhereRenameCannotRefuseToReplace) {
    const auto c = connector();
    c.install(std::nullopt);
    {
        // Lives only for this block, so the checks after it run with the usual behaviour again.
        quorvin::testing::RenameWithoutReplaceUnsupported nfs;
        EXPECT_NO_THROW(c.remove());
    }
    EXPECT_FALSE(fs::exists(c.cmuxBridgeCopyURL()));
    EXPECT_FALSE(c.isInstalled());
    EXPECT_FALSE(c.hasExistingInstallation());
}

TEST_F(ShellConnectorTest, statusFailsWhenAnyPartIsMissing) {
    const auto c = connector();
    // Each entry breaks one part of a complete installation, to show that the status depends on
    // all of them and not on the record alone.
    const std::vector<std::pair<const char*, std::function<void()>>> breakages = {
        {"startup file lost its line", [&] { writeText(home / ".bashrc", "# emptied\n"); }},
        {"snippet missing", [&] { fs::remove(home / ".config/fish/conf.d/velmoraine-codex.fish"); }},
        {"launcher not executable", [&] { fs::permissions(c.managedLauncherURL(), fs::perms(0644)); }},
        {"bridge copy missing", [&] { fs::remove(c.cmuxBridgeCopyURL()); }},
        {"record unreadable", [&] { writeText(c.installationRecordURL(), "{"); }},
    };
    for (const auto& [name, breakIt] : breakages) {
        // Also repairs what the round before broke; the assertion after it makes sure the failure
        // below comes from this round's breakage.
        c.install(std::nullopt);
        ASSERT_TRUE(c.isInstalled()) << name;
        breakIt();
        EXPECT_FALSE(c.isInstalled()) << name;
        // The next install starts without a record and finds its way by the files on disk.
        fs::remove(c.installationRecordURL());
    }
}

// ---- The user's own executable --------------------------------------------------------------------

class ExecutableSearchTest : public ShellConnectorTest {
protected:
    // Fills in the test's home and leaves the rest to the caller; extra stands for further folders
    // to search.
    std::optional<std::string> find(const std::string& name, CodexShellConnector::Environment environment,
                                     std::optional<std::string> preferred = std::nullopt,
                                     std::vector<std::string> extra = {}) const {
        return CodexShellConnector::findOriginalExecutable(name, preferred, home.path(), environment, extra);
    }
    std::string path(const std::string& relative) const { return (home / relative).string(); }
};

TEST_F(ExecutableSearchTest, searchesThePlacesInOrder) {
    makeExecutable(home / "a/codex");
    makeExecutable(home / "b/codex");
    makeExecutable(home / ".local/share/pnpm/codex");
    makeExecutable(home / "extra/codex");
    // Empty and relative parts of PATH are passed over, since they would depend on the current
    // folder; of the two usable ones, the first wins.
    EXPECT_EQ(find("codex", {{"PATH", "::relative/dir:" + path("a") + ":" + path("b") + ":"}}), path("a/codex"));
    // A preferred path, and in the next check VELMORAINE_ORIGINAL_CODEX, comes before PATH
    // although PATH has a match of its own.
    EXPECT_EQ(find("codex", {{"PATH", path("b")}}, path("a/codex")), path("a/codex"));
    EXPECT_EQ(find("codex", {{"PATH", path("b")}, {"VELMORAINE_ORIGINAL_CODEX", path("a/codex")}}), path("a/codex"));
    // With no variables set, pnpm's folder below the home is still searched. It is deleted next,
    // because it could otherwise hide the places checked after it.
    EXPECT_EQ(find("codex", {}), path(".local/share/pnpm/codex"));
    fs::remove(home / ".local/share/pnpm/codex");
    EXPECT_EQ(find("codex", {{"NVM_BIN", path("b")}}, std::nullopt, {path("extra")}), path("b/codex"));
    // The prefix names a folder that does not exist, so the search moves on to the extra folder
    // instead of giving up.
    EXPECT_EQ(find("codex", {{"npm_config_prefix", path("x")}}, std::nullopt, {path("extra")}), path("extra/codex"));
    // The executables in a, b and extra still exist, but nothing here leads the search to them.
    EXPECT_EQ(find("codex", {{"PATH", "relative"}}), std::nullopt);
}

// A program started from the desktop has no NVM_BIN; npm under nvm installs into each version.
TEST_F(ExecutableSearchTest, nvmVersionsAreSearchedNewestFirstAfterTheOtherFolders) {
    for (const auto* version : {"v9.11.2", "v20.11.1", "v18.19.0"}) {
        fs::create_directories(home / ".nvm/versions/node" / version / "bin");
    }
    makeExecutable(home / ".nvm/versions/node/v9.11.2/bin/codex");
    // The two newer versions exist with empty bin folders, so a version without codex is skipped
    // and does not end the search.
    EXPECT_EQ(find("codex", {}), path(".nvm/versions/node/v9.11.2/bin/codex"));
    makeExecutable(home / ".nvm/versions/node/v18.19.0/bin/codex");
    makeExecutable(home / ".nvm/versions/node/v20.11.1/bin/codex");
    // Compared as text, v9.11.2 would come first, because 9 sorts after both 1 and 2; compared as
    // numbers, 20 is the highest.
    EXPECT_EQ(find("codex", {}), path(".nvm/versions/node/v20.11.1/bin/codex")) << "by version, not by spelling";

    makeExecutable(home / "extra/codex");
    // An extra folder comes before the nvm versions, and the PATH entry added next comes before
    // both.
    EXPECT_EQ(find("codex", {}, std::nullopt, {path("extra")}), path("extra/codex"));
    makeExecutable(home / "a/codex");
    EXPECT_EQ(find("codex", {{"PATH", path("a")}}), path("a/codex"));

    // claude: nvm's copy before the home folder's own local install.
    makeExecutable(home / ".claude/local/claude");
    makeExecutable(home / ".nvm/versions/node/v18.19.0/bin/claude");
    EXPECT_EQ(find("claude", {}), path(".nvm/versions/node/v18.19.0/bin/claude"));
}

TEST_F(ExecutableSearchTest, originalCodexVariableIsOnlyForCodex) {
    makeExecutable(home / "a/claude");
    // The variable names a usable executable, yet it is ignored for claude: it stands for the
    // user's codex only.
    EXPECT_EQ(find("claude", {{"VELMORAINE_ORIGINAL_CODEX", path("a/claude")}}), std::nullopt);
    makeExecutable(home / ".claude/local/claude");
    EXPECT_EQ(find("claude", {{"PATH", "/nonexistent"}}), path(".claude/local/claude"));
}

// Taking the launcher copy for the user's codex would make the connection point to itself, so it
// has to be recognised under another name as well.
TEST_F(ExecutableSearchTest, refusesTheLauncherCopyDirectoriesAndUnwritablePaths) {
    const auto c = connector();
    makeExecutable(c.managedLauncherURL());
    fs::create_directories(home / "links");
    fs::create_symlink(c.managedLauncherURL(), home / "links/codex");
    makeExecutable(home / "real/codex");
    // A folder named codex with its execute bits set passes a check of the mode alone.
    fs::create_directories(home / "dir/codex");
    fs::permissions(home / "dir/codex", fs::perms(0755));

    // The preferred path is the launcher copy, links/codex is a link to it, and dir/codex is a
    // folder. All three are turned down, and the search goes on to the real program.
    EXPECT_EQ(find("codex", {{"PATH", path("links") + ":" + path("dir") + ":" + path("real")}},
                   c.managedLauncherURL().string()),
              path("real/codex"));
    EXPECT_EQ(CodexShellConnector::validatedExecutable(path("dir/codex"), home.path(), {}), std::nullopt);
    EXPECT_EQ(CodexShellConnector::validatedExecutable("real/codex", home.path(), {}), std::nullopt);
    // The program itself is valid; the line feed in its path rules it out, since the path has to
    // fit into single-line texts.
    makeExecutable(home / "new\nline/codex");
    EXPECT_EQ(CodexShellConnector::validatedExecutable(path("new\nline/codex"), home.path(), {}), std::nullopt);

    // A link to a real executable is accepted as the link's own path.
    fs::create_symlink(home / "real/codex", home / "links/codex-link");
    EXPECT_EQ(CodexShellConnector::validatedExecutable(path("links/codex-link"), home.path(), {}), path("links/codex-link"));
    // The launcher copy under another data home is recognised through the environment.
    const CodexShellConnector::Environment elsewhere{{"XDG_DATA_HOME", path("data")}};
    makeExecutable(CodexShellConnector::connectionDirectory(home.path(), elsewhere) / "velmoraine-codex");
    EXPECT_EQ(CodexShellConnector::validatedExecutable(path("data/Velmoraine/CodexConnection/velmoraine-codex"),
                                                       home.path(), elsewhere),
              std::nullopt);
}

TEST_F(ExecutableSearchTest, hostLocatorUsesTheSameSearchAndCheck) {
    using quorvin::terminals::AgentConnectionTool;
    using quorvin::terminals::AgentHostLocator;
    // The locator is given the connector's own search and check, so both parts of the program
    // agree on what counts as the user's executable.
    auto locator = AgentHostLocator::production(
        &CodexShellConnector::findOriginalExecutable,
        [](const std::string& candidate, const std::string& homeDirectory) {
            return CodexShellConnector::validatedExecutable(candidate, homeDirectory);
        },
        {});
    // Replaces the home, the environment and the system folders, so the programs installed on the
    // machine do not decide the result.
    locator.home = home.path().string();
    locator.environment = {{"PATH", path("a")}};
    locator.systemBinDirectories = {path("system")};
    makeExecutable(home / "system/claude");
    makeExecutable(home / "a/codex");
    // PATH has no claude, so it comes from the system folder, whereas codex is found through PATH.
    EXPECT_EQ(locator.locate(AgentConnectionTool::claudeCLI), AgentHostLocator::Result(path("system/claude")));
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexCLI), AgentHostLocator::Result(path("a/codex")));

    // An explicit "codex" that is the launcher copy in disguise is refused.
    const auto c = connector();
    makeExecutable(c.managedLauncherURL());
    fs::create_directories(home / "disguised");
    fs::create_symlink(c.managedLauncherURL(), home / "disguised/codex");
    // An explicit path that is refused counts as missing. The locator does not fall back to
    // a/codex, although PATH would lead there.
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexCLI, path("disguised/codex")),
              AgentHostLocator::Result(AgentHostLocator::Issue::missing(AgentConnectionTool::codexCLI)));
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexCLI, path("a/codex")), AgentHostLocator::Result(path("a/codex")));
}

}  // namespace
