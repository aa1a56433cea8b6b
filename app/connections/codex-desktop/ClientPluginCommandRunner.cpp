#include "app/connections/codex-desktop/ClientPluginCommandRunner.h"

#include "app/connections/codex-desktop/DesktopConnectionPreflight.h"
#include "app/connections/codex-desktop/DesktopPluginInstaller.h"
#include "app/connections/common/UsersFileFault.h"
#include "app/support/BoundedRead.h"
#include "app/support/Uuid.h"
#include "app/support/XdgPaths.h"
#include "app/terminals/ApplicationBundle.h"

#include <QCoroTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace quorvin::connections {

namespace fs = std::filesystem;

namespace {

using SetupError = DesktopPluginInstaller::SetupError;

const std::string kC1 = "连接已停止。请在桌面客户端移除连接插件，然后重试。";
const std::string kC2 = "插件管理命令未及时结束；连接已停止，请重试移除或在客户端处理。";
const std::string kC3 = "客户端未完成插件卸载。连接已停止，请在客户端移除后重试。";
const std::string kC4 = "客户端返回异常，未确认卸载。";
constexpr const char* kDesktopBundleIdentifier = "com.openai.codex";

// The work folder and the open output file of one run; cleaned up on every way out.
class WorkFolder {
public:
    explicit WorkFolder(fs::path path) : m_path(std::move(path)) {}
    ~WorkFolder() {
        if (m_output >= 0) ::close(m_output);
        removeQuietly(m_path);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const fs::path& path() const { return m_path; }
    int& output() { return m_output; }

private:
    fs::path m_path;
    int m_output = -1;
};

bool stillRunning(pid_t child, int& status) {
    for (;;) {
        const pid_t result = ::waitpid(child, &status, WNOHANG);
        if (result == 0) return true;
        if (result < 0 && errno == EINTR) continue;
        return false;
    }
}

void waitForExit(pid_t child, int& status) {
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// A tool that could not be started, named with the system's reason.
[[noreturn]] void throwUnlaunchable(const fs::path& tool, int error) {
    throw UsersFileFault(UsersFileFault::Access::run, tool, std::error_code(error, std::generic_category()));
}

// Starts the tool with `output` as standard output, the null device as input and error, and the
// home folder as its working folder. Throws the launch failure as a UsersFileFault naming the tool.
pid_t launch(const fs::path& tool, const std::vector<std::string>& arguments, const fs::path& home, int output) {
    std::vector<std::string> argv = {tool.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const std::string workingFolder = home.string();
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throwUnlaunchable(tool, errno);
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        throwUnlaunchable(tool, error);
    }
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        int error = 0;
        if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
            ::dup2(null, STDERR_FILENO) < 0 || ::chdir(workingFolder.c_str()) != 0) {
            error = errno;
        } else {
            ::execv(pointers[0], pointers.data());
            error = errno;
        }
        [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == sizeof error) {
        int status = 0;
        waitForExit(child, status);
        throwUnlaunchable(tool, error);
    }
    return child;
}

std::optional<std::uintmax_t> outputSize(int output) {
    struct stat status {};
    if (::fstat(output, &status) != 0) return std::nullopt;
    return static_cast<std::uintmax_t>(status.st_size);
}

bool isExecutableFile(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

fs::path workFolderParent(const fs::path& temporaryDirectory) {
    if (!temporaryDirectory.empty()) return temporaryDirectory;
    const auto folder = support::temporaryDirectory();
    if (!folder) throwFileSystemError(EACCES, "no private temporary folder", "/tmp");
    return *folder;
}

// One run of one tool in steps its driver spaces out, blocking or suspended: looked at until the
// child ends or overruns its time or output, asked to end and given a grace period when it
// overruns, then its output or refusal.
class ToolRun {
public:
    ToolRun(const fs::path& tool, const std::vector<std::string>& arguments, const fs::path& home,
            const fs::path& temporaryDirectory, const std::function<double()>& uptimeSeconds)
        : m_folder(workFolderParent(temporaryDirectory) / ("velmoraine-plugin-command-" + support::uuidString())),
          m_resultPath(m_folder.path() / "result.json") {
        createPrivateDirectories(m_folder.path());
        m_folder.output() = ::open(m_resultPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_folder.output() < 0) throwUnwritable(m_resultPath, errno);
        m_child = launch(tool, arguments, home, m_folder.output());
        m_launchedAt = uptimeSeconds();
    }
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;
    ~ToolRun() {
        // A driver abandoned mid-run (its coroutine destroyed) leaves no child behind.
        if (!m_running) return;
        ::kill(m_child, SIGKILL);
        waitForExit(m_child, m_status);
    }

    // True while the child runs within its time and output limits: look again after the interval.
    bool runsWithinLimits(double now) {
        m_running = stillRunning(m_child, m_status);
        if (!m_running || !(m_launchedAt + ClientPluginCommandRunner::kRunningTimeSeconds > now)) return false;
        const auto size = outputSize(m_folder.output());
        return !(size && *size > ClientPluginCommandRunner::kMaximumOutputBytes);
    }

    // Asks a child that is still running to end; true when it must be given the grace period.
    bool askToEndIfRunning() {
        if (m_running) m_running = stillRunning(m_child, m_status);
        if (m_running) ::kill(m_child, SIGTERM);
        return m_running;
    }

    // After the grace period: kills the child if it is still there and refuses the run.
    [[noreturn]] void stopped() {
        if (stillRunning(m_child, m_status)) ::kill(m_child, SIGKILL);
        waitForExit(m_child, m_status);
        m_running = false;
        throw SetupError(kC2);
    }

    // The output of a child that ended by itself with status 0, else the refusal.
    std::string outcome() const {
        if (!WIFEXITED(m_status) || WEXITSTATUS(m_status) != 0) throw SetupError(kC3);
        const auto read = support::readFileBounded(m_resultPath.string(), {.maximumBytes = ClientPluginCommandRunner::kMaximumOutputBytes});
        if (read) return *read.contents;
        if (read.error == support::BoundedReadError::tooLarge) throw SetupError(kC4);
        throwUnreadable(m_resultPath, read.systemError);
    }

private:
    WorkFolder m_folder;
    fs::path m_resultPath;
    pid_t m_child = -1;
    double m_launchedAt = 0;
    int m_status = 0;
    bool m_running = true;
};

// One run of one tool, its waits timers on the calling thread's event loop: no thread waits.
QCoro::Task<std::string> runToolSuspended(const ClientPluginCommandRunner& runner, fs::path tool,
                                          std::vector<std::string> arguments) {
    ToolRun run(tool, arguments, runner.home, runner.temporaryDirectory, runner.clock.uptimeSeconds);
    while (run.runsWithinLimits(runner.clock.uptimeSeconds())) co_await QCoro::sleepFor(ClientPluginCommandRunner::kCheckInterval);
    if (run.askToEndIfRunning()) {
        co_await QCoro::sleepFor(ClientPluginCommandRunner::kTerminationGrace);
        run.stopped();
    }
    co_return run.outcome();
}

}  // namespace

ClientPluginCommandRunner::Clock ClientPluginCommandRunner::systemClock() {
    return {[] {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }};
}

std::vector<fs::path> ClientPluginCommandRunner::candidates(const std::optional<fs::path>& desktopApplication) const {
    std::vector<fs::path> tools;
    if (desktopApplication) {
        const auto bundle = terminals::ApplicationBundle::open(desktopApplication->string());
        if (bundle && bundle->identifier == kDesktopBundleIdentifier && !checkDesktopApp(desktopApplication)) {
            tools.push_back(*desktopApplication / "Contents/Resources/codex");
            tools.push_back(*desktopApplication / "Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex");
        }
    }
    tools.push_back(home / ".local/bin/codex");
    tools.insert(tools.end(), systemCandidates.begin(), systemCandidates.end());
    return tools;
}

QCoro::Task<std::string> ClientPluginCommandRunner::run(std::vector<std::string> arguments,
                                                        std::optional<fs::path> desktopApplication) const {
    const ClientPluginCommandRunner runner = *this;  // taken before the first suspension
    const std::vector<std::string> probe{std::string("plugin"), std::string("remove"), std::string("--help")};
    for (const auto& tool : runner.candidates(desktopApplication)) {
        if (!isExecutableFile(tool)) continue;
        bool probed = true;
        try {
            co_await runToolSuspended(runner, tool, probe);
        } catch (...) {
            probed = false;
        }
        if (!probed) continue;
        // Named before it is returned: g++ 12 destroys a temporary awaited in co_return twice.
        auto output = co_await runToolSuspended(runner, tool, std::move(arguments));
        co_return output;
    }
    throw SetupError(kC1);
}

QCoro::Task<std::string> DesktopPluginInstaller::runClientPluginCommand(
    std::vector<std::string> arguments, std::optional<fs::path> desktopApplication) const {
    ClientPluginCommandRunner runner;
    runner.home = m_home;
    auto task = runner.run(std::move(arguments), std::move(desktopApplication));
    auto output = co_await task;
    co_return output;
}

}  // namespace quorvin::connections
