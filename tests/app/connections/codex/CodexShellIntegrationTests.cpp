// The Codex shell connection in real zsh, bash and fish: interactive shells started with the
// installed startup files route `codex` through the launcher with the user's own codex; after
// removal, and in non-interactive shells, `codex` is the user's own. The home directory's name
// holds a quote, a space and a dollar sign, so every path goes through the shells' quoting. Also
// the process listing of real processes with and without a terminal.
#include "app/connections/codex/CodexProcessDiscoveryMonitor.h"
#include "app/connections/codex/CodexShellConnector.h"
#include "app/support/ProcessTable.h"
#include "tests/app/connections/common/ConnectionTestFiles.h"
#include "tests/app/connections/common/UsersFileShapes.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvin::connections;
using quorvin::testing::readText;
using quorvin::testing::writeText;
namespace fs = std::filesystem;

namespace {

constexpr int kShellTimeoutMilliseconds = 60'000;

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

void makeExecutable(const fs::path& path, const std::string& text) {
    writeText(path, text);
    fs::permissions(path, fs::perms(0755));
}

class RealShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quorvin-shells-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base = pattern;
        home = base / "it's a $HOME";
        fs::create_directories(home);
        bin = base / "user bin";
        // The user's own codex, and a launcher resource that shows how it was called.
        makeExecutable(bin / "codex", "#!/bin/sh\nprintf 'user-codex %s\\n' \"$*\"\n");
        makeExecutable(base / "bundle/velmoraine-codex.sh",
                       "#!/bin/sh\nprintf 'launcher original=%s args=%s\\n' \"$VELMORAINE_ORIGINAL_CODEX\" \"$*\"\n");
        writeText(base / "bundle/velmoraine-cmux-bridge.pl", "#!/usr/bin/perl\n");
        // A login shell's /etc/profile resets PATH; the user's own login file puts their folder first.
        writeText(home / ".bash_profile", "PATH=" + CodexShellConnector::shellQuoted(bin.string()) + ":\"$PATH\"\n");
        path = bin.string();
        for (const char* shell : {"zsh", "bash", "fish"}) {
            const auto found = QStandardPaths::findExecutable(shell);
            ASSERT_FALSE(found.isEmpty()) << shell << " is not installed";
            shells[shell] = found.toStdString();
        }
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    CodexShellConnector connector() const {
        return CodexShellConnector(home, {{"HOME", home.string()}, {"PATH", path}}, base / "bundle/velmoraine-codex.sh",
                                   base / "bundle/velmoraine-cmux-bridge.pl");
    }

    Outcome run(const std::string& program, const QStringList& arguments) const {
        QProcess process;
        QProcessEnvironment environment;
        environment.insert("HOME", QString::fromStdString(home.string()));
        environment.insert("PATH", QString::fromStdString(path));
        environment.insert("TERM", "dumb");
        environment.insert("LANG", "C.UTF-8");
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(QString::fromStdString(home.string()));
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(QString::fromStdString(program), arguments);
        if (!process.waitForStarted(kShellTimeoutMilliseconds)) return {};
        if (!process.waitForFinished(kShellTimeoutMilliseconds)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }

    Outcome shell(const char* name, const QStringList& arguments) const { return run(shells.at(name), arguments); }

    // `codex one "two words"` in an interactive shell of each kind (and a login bash, whose PATH
    // comes from /etc/profile and the user's login file).
    std::vector<std::pair<std::string, Outcome>> interactiveCalls(bool withLoginShell = true) const {
        std::vector<std::pair<std::string, Outcome>> calls = {
            {"zsh", shell("zsh", {"-i", "-c", "codex one 'two words'"})},
            {"bash", shell("bash", {"-i", "-c", "codex one 'two words'"})},
            {"fish", shell("fish", {"-i", "-c", "codex one 'two words'"})},
        };
        if (withLoginShell) calls.emplace_back("bash login", shell("bash", {"-l", "-i", "-c", "codex one 'two words'"}));
        return calls;
    }

    fs::path base, home, bin;
    std::string path;
    std::map<std::string, std::string> shells;
};

TEST_F(RealShellTest, interactiveShellsRunTheLauncherWithTheUsersCodex) {
    const auto c = connector();
    c.install(std::nullopt);
    const std::string expected =
        "launcher original=" + (bin / "codex").string() + " args=one two words\n";
    for (const auto& [shell, outcome] : interactiveCalls()) {
        EXPECT_EQ(outcome.exitCode, 0) << shell << ": " << outcome.err;
        EXPECT_NE(outcome.out.find(expected), std::string::npos) << shell << ": " << outcome.out << outcome.err;
    }
    // Loading a snippet twice keeps one function; a user's own codex function is left alone.
    const auto twice = shell("zsh", {"-i", "-c", "source ~/.zshrc; codex again"});
    EXPECT_NE(twice.out.find("launcher original="), std::string::npos) << twice.err;
    writeText(home / ".bashrc", "codex() { echo mine; }\n" + readText(home / ".bashrc"));
    EXPECT_EQ(shell("bash", {"-i", "-c", "codex"}).out, "mine\n");
}

TEST_F(RealShellTest, codexFoundOnlyAsTheFallbackOrNotAtAll) {
    const auto c = connector();
    c.install(std::nullopt);  // records the user's codex as the fallback
    // The user's codex is no longer on PATH: the recorded fallback is used.
    const std::string userBin = bin.string();
    path = (base / "empty").string();
    const auto zsh = shell("zsh", {"-i", "-c", "codex x"});
    EXPECT_NE(zsh.out.find("launcher original=" + userBin + "/codex args=x"), std::string::npos) << zsh.err;
    const auto fish = shell("fish", {"-i", "-c", "codex x"});
    EXPECT_NE(fish.out.find("launcher original=" + userBin + "/codex args=x"), std::string::npos) << fish.err;
    // Neither: the function says so and fails with 127.
    fs::remove(bin / "codex");
    for (const auto& [shell, outcome] : interactiveCalls(false)) {
        EXPECT_EQ(outcome.exitCode, 127) << shell << ": " << outcome.out;
        EXPECT_NE(outcome.err.find("Codex was not found. Install Codex, then open a new terminal."), std::string::npos)
            << shell << ": " << outcome.err;
    }
}

TEST_F(RealShellTest, nonInteractiveShellsAreLeftAlone) {
    connector().install(std::nullopt);
    const std::string expected = "user-codex x\n";
    EXPECT_EQ(shell("zsh", {"-c", "codex x"}).out, expected);  // reads .zshenv
    EXPECT_EQ(shell("zsh", {"-c", "source ~/.zshrc; codex x"}).out, expected);
    EXPECT_EQ(shell("bash", {"-c", ". ~/.bashrc; . ~/.bash_profile; codex x"}).out, expected);
    EXPECT_EQ(shell("bash", {"-l", "-c", "codex x"}).out, expected);
    EXPECT_EQ(shell("fish", {"-c", "codex x"}).out, expected);  // reads conf.d
}

TEST_F(RealShellTest, afterRemovalCodexIsTheUsersOwn) {
    const auto c = connector();
    c.install(std::nullopt);
    c.remove();
    for (const auto& [shell, outcome] : interactiveCalls()) {
        EXPECT_EQ(outcome.exitCode, 0) << shell << ": " << outcome.err;
        EXPECT_NE(outcome.out.find("user-codex one two words\n"), std::string::npos) << shell << ": " << outcome.out;
        EXPECT_EQ(outcome.out.find("launcher"), std::string::npos) << shell;
    }
}

// The startup files users really have. Connected, every interactive shell has `codex` and the
// user's own alias still works; a file that cannot be edited safely refuses the connection before
// anything is written; disconnected, every file is as it was found (after the user's own edit
// meanwhile, for the CRLF case).
TEST_F(RealShellTest, everyShapeOfTheStartupFilesKeepsTheUsersShellWorking) {
    using quorvin::testing::FileAsFound;
    using quorvin::testing::fileAsFound;
    const std::string alias = "alias g='echo user-alias'";
    const std::string bashLine = *connector().entry(CodexShellConnector::Shell::bash).sourceLine;
    struct Case {
        std::string name;
        std::function<void()> prepare;
        bool refused = false;
        bool asAnotherUser = false;
        std::function<void()> afterConnecting = {};
        // What the removal gives back when that is not the files as found.
        std::function<void(std::vector<quorvin::testing::FileAsFound>&)> expected = {};
    };
    const auto both = [&](const std::string& text) {
        return [&, text] {
            writeText(home / ".zshrc", text);
            writeText(home / ".bashrc", text);
        };
    };
    const auto crlf = [](const std::string& text) {
        std::string converted;
        for (const char c : text) converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return converted;
    };
    const auto toCrlf = [&] {
        for (const char* name : {".zshrc", ".bashrc"}) writeText(home / name, crlf(readText(home / name)));
    };
    const std::vector<Case> cases = {
        {"trailing backslash", both(alias + " \\\n")},
        {"trailing backslash without a final newline", both(alias + " \\")},
        {"no final newline", both(alias)},
        {"CRLF after connecting", both(alias + "\n"), false, false, toCrlf},
        // Our line names our own snippet: one already there is ours too, and goes with the rest.
        {"line already present",
         [&] {
             writeText(home / ".zshrc", alias + "\n");
             writeText(home / ".bashrc", bashLine + "\n" + alias + "\n");
         },
         false, false, {}, [&](std::vector<FileAsFound>& files) { files[2].bytes = alias + "\n"; }},
        {"dangling link",
         [&] {
             writeText(home / ".bashrc", alias + "\n");
             writeText(home / ".zshenv", alias + "\n");
             fs::create_directories(home / "dotfiles");
             fs::create_symlink("dotfiles/zshrc", home / ".zshrc");
         }},
        {"not UTF-8", [&] { writeText(home / ".zshrc", alias + "\n"); writeText(home / ".bashrc", "alias h='echo caf\xE9'\n"); }, true},
        {"a folder", [&] { writeText(home / ".zshrc", alias + "\n"); fs::create_directories(home / ".bashrc"); }, true},
        {"unreadable",
         [&] {
             writeText(home / ".zshrc", alias + "\n");
             writeText(home / ".bashrc", alias + "\n");
         },
         true, true},
    };
    const std::vector<fs::path> startupFiles = {home / ".zshenv", home / ".zshrc", home / ".bashrc", home / ".bash_profile"};
    const auto snapshot = [&] {
        std::vector<FileAsFound> files;
        for (const auto& file : startupFiles) files.push_back(fileAsFound(file));
        files.push_back(fileAsFound(home / "dotfiles/zshrc"));
        return files;
    };
    const std::string launched = "launcher original=" + (bin / "codex").string() + " args=one\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& file : {".zshenv", ".zshrc", ".bashrc", ".zshrc_velmoraine", "dotfiles", ".config", ".local"})
            fs::remove_all(home / file);
        c.prepare();
        if (c.asAnotherUser) {
            if (!quorvin::testing::canRunAsAnotherUser()) continue;
            quorvin::testing::handOverToAnotherUser(base);
            ASSERT_EQ(::lchown((home / ".bashrc").c_str(), 0, 0), 0);
            fs::permissions(home / ".bashrc", fs::perms(0600), fs::perm_options::replace);
        }
        auto found = snapshot();
        if (c.expected) c.expected(found);
        const auto target = connector();
        if (c.refused) {
            const auto connect = [&] { target.install(std::nullopt); };
            EXPECT_FALSE(c.asAnotherUser ? quorvin::testing::runAsAnotherUser([&] { return quorvin::testing::succeeds(connect); })
                                         : quorvin::testing::succeeds(connect));
            EXPECT_EQ(snapshot(), found);
            EXPECT_FALSE(fs::exists(home / ".zshrc_velmoraine"));
            EXPECT_FALSE(fs::exists(target.installationRecordURL()));
            continue;
        }
        ASSERT_NO_THROW(target.install(std::nullopt));
        for (const char* name : {"zsh", "bash"}) {
            const auto outcome = shell(name, {"-i", "-c", "codex one; g"});
            EXPECT_EQ(outcome.out, launched + "user-alias\n") << name << ": " << outcome.err;
        }
        EXPECT_EQ(shell("fish", {"-i", "-c", "codex one"}).out, launched);
        if (c.afterConnecting) {
            // What the user has then, less our line, is what removal must give back.
            c.afterConnecting();
            found[1].bytes = crlf(found[1].bytes);
            found[2].bytes = crlf(found[2].bytes);
        }
        ASSERT_NO_THROW(target.remove());
        EXPECT_EQ(snapshot(), found);
    }
}

TEST_F(RealShellTest, passThroughLauncherHandsOldShellsToTheUsersCodex) {
    const auto c = connector();
    c.install(std::nullopt);
    // A shell that loaded the function before the removal still calls the launcher path.
    const std::string launcher = c.managedLauncherURL().string();
    c.remove();
    path = (base / "empty").string();
    const auto viaVariable =
        run("/bin/sh", {"-c", "VELMORAINE_ORIGINAL_CODEX=\"$1\" \"$2\" a 'b c'", "sh", QString::fromStdString((bin / "codex").string()),
                        QString::fromStdString(launcher)});
    EXPECT_EQ(viaVariable.out, "user-codex a b c\n") << viaVariable.err;
    // Pointing the variable at the launcher itself falls through to the recorded fallback.
    const auto viaFallback = run("/bin/sh", {"-c", "VELMORAINE_ORIGINAL_CODEX=\"$1\" \"$1\" z", "sh", QString::fromStdString(launcher)});
    EXPECT_EQ(viaFallback.out, "user-codex z\n") << viaFallback.err;
    path = bin.string();
    EXPECT_EQ(run(launcher, {"p"}).out, "user-codex p\n");
    fs::remove(bin / "codex");
    const auto none = run(launcher, {"p"});
    EXPECT_EQ(none.exitCode, 127);
    EXPECT_EQ(none.err, "Codex was not found. Open a new terminal after installing Codex.\n");
}

// ---- The process listing --------------------------------------------------------------------------

class ProcessListingTest : public RealShellTest {
protected:
    // Starts `program arguments…` on a new pseudo-terminal (its controlling terminal) or, with
    // `terminal` false, without any.
    pid_t spawn(const std::string& program, std::vector<std::string> arguments, bool terminal,
                std::optional<uid_t> asUser = std::nullopt) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int master = -1;
        const pid_t child = terminal ? ::forkpty(&master, nullptr, nullptr, nullptr) : ::fork();
        if (child == 0) {
            if (asUser && (::setgid(*asUser) != 0 || ::setuid(*asUser) != 0)) ::_exit(126);
            if (!terminal) {
                ::setsid();
                ::freopen("/dev/null", "w", stdout);
            }
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        if (master >= 0) masters.push_back(master);
        children.push_back(child);
        return child;
    }
    void TearDown() override {
        for (const pid_t child : children) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        for (const int master : masters) ::close(master);
        RealShellTest::TearDown();
    }
    // As root the executable of another user's process is readable too.
    static bool waitForExec(pid_t child, const fs::path& program) {
        for (int attempt = 0; attempt < 2000; ++attempt) {
            std::error_code error;
            const auto arguments = readText(fs::path("/proc") / std::to_string(child) / "cmdline");
            if (fs::read_symlink(fs::path("/proc") / std::to_string(child) / "exe", error) == program &&
                arguments.starts_with(program.string()))
                return true;
            ::usleep(10'000);
        }
        return false;
    }
    static constexpr uid_t kOtherUser = 65534;  // nobody
    std::vector<pid_t> children;
    std::vector<int> masters;
};

TEST_F(ProcessListingTest, findsThisUsersCodexOnATerminalOnly) {
    const fs::path codex = base / "native/codex";
    fs::create_directories(codex.parent_path());
    fs::copy_file("/usr/bin/yes", codex);  // runs until killed, whatever its arguments
    fs::permissions(codex, fs::perms(0755));
    const pid_t interactive = spawn(codex.string(), {"resume", "now"}, true);
    const pid_t detached = spawn(codex.string(), {"resume", "now"}, false);
    const pid_t appServer = spawn(codex.string(), {"app-server", "now"}, true);
    // Another user's session on a terminal (possible when the tests run as root).
    const bool root = ::geteuid() == 0;
    pid_t otherUser = -1;
    if (root) {
        fs::permissions(base, fs::perms(0755));
        fs::permissions(codex.parent_path(), fs::perms(0755));
        otherUser = spawn(codex.string(), {"resume", "now"}, true, kOtherUser);
    }
    // The listing reads the children's executables and command lines: wait until they exec'd.
    ASSERT_TRUE(waitForExec(interactive, codex));
    ASSERT_TRUE(waitForExec(detached, codex));
    ASSERT_TRUE(waitForExec(appServer, codex));
    const auto found = CodexProcessDiscoveryMonitor::scanCodexProcesses().processIDs;
    EXPECT_TRUE(found.contains(interactive));
    EXPECT_FALSE(found.contains(detached));
    EXPECT_FALSE(found.contains(appServer));
    if (root) {
        EXPECT_TRUE(waitForExec(otherUser, codex));
        EXPECT_FALSE(CodexProcessDiscoveryMonitor::scanCodexProcesses().processIDs.contains(otherUser));
    }
}

TEST_F(ProcessListingTest, countsTheNativeProcessOfTheNpmInstalledCodexNotItsNodeWrapper) {
    const auto codex = QStandardPaths::findExecutable("codex").toStdString();
    ASSERT_FALSE(codex.empty()) << "codex is not installed";
    fs::create_directories(home / ".codex");
    const std::string homeVariable = "HOME=" + home.string();
    const std::string codexHome = "CODEX_HOME=" + (home / ".codex").string();
    const std::string pathVariable = std::string("PATH=") + std::getenv("PATH");
    std::vector<char*> environment{const_cast<char*>(homeVariable.c_str()), const_cast<char*>(codexHome.c_str()),
                                   const_cast<char*>(pathVariable.c_str()), const_cast<char*>("TERM=xterm"), nullptr};
    std::vector<char*> argv{const_cast<char*>(codex.c_str()), nullptr};
    int master = -1;
    const pid_t wrapper = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (wrapper == 0) {
        ::execve(codex.c_str(), argv.data(), environment.data());
        ::_exit(127);
    }
    masters.push_back(master);
    children.push_back(wrapper);

    // Whatever runs codex's interface on the terminal: the wrapper itself or the program it starts.
    std::set<std::int32_t> found;
    for (int attempt = 0; attempt < 3000 && found.empty(); ++attempt) {
        found = CodexProcessDiscoveryMonitor::scanCodexProcesses().processIDs;
        std::erase_if(found, [&](std::int32_t processID) {
            return processID != wrapper && quorvin::support::parentProcessId(processID) != wrapper;
        });
        if (found.empty()) ::usleep(10'000);
    }
    ASSERT_EQ(found.size(), 1u);
    const pid_t session = *found.begin();
    if (session != wrapper) {
        children.push_back(session);
        EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(session) / "exe").filename(), "codex");
        EXPECT_FALSE(CodexProcessDiscoveryMonitor::scanCodexProcesses().processIDs.contains(wrapper));
    }
}

}  // namespace
