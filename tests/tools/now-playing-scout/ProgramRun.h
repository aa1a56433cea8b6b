/*
 * Spawns a child with its standard streams on pipes, or standard output on /dev/full, and collects
 * what it writes. runProgram builds the environment and arguments, spawns, then feeds input and
 * drains error on two threads while the calling thread drains output; it reaps the child last.
 * There is no time limit, so a child that never ends holds the caller.
 */
#pragma once
// Runs a program to its end for a test: given input, extra environment, captured output and
// error, and how it ended.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quorvin::testing {

struct ProgramResult {
    std::optional<int> exitCode;  // nullopt when ended by a signal
    // 0 after a normal exit; -1, with no exitCode, when the program could not be spawned.
    int signal = 0;
    std::string output;
    std::string error;
};

struct ProgramRun {
    std::string program;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;  // added to (or replacing in) the test's own
    std::string input;
    bool outputToFullDevice = false;  // standard output on /dev/full: every write fails
};

inline std::string readAll(int descriptor) {
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(descriptor, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

inline ProgramResult runProgram(const ProgramRun& run) {
    int input[2], output[2], error[2];
    // Close-on-exec keeps spare pipe ends out of the child: its own copy of input[1] would stop
    // its standard input from ever ending. The dup2 copies lack the flag.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(error, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    if (run.outputToFullDevice) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    }
    posix_spawn_file_actions_adddup2(&actions, error[1], 2);

    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        // Splits at the first '=', so A=b=c gives A the value b=c.
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : run.environment) variables[name] = value;
    std::vector<std::string> environmentText;
    for (const auto& [name, value] : variables) environmentText.push_back(name + "=" + value);
    std::vector<char*> envp;
    // The pointers reach into environmentText, which must stay unchanged until the spawn.
    for (auto& text : environmentText) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argumentText{run.program};
    argumentText.insert(argumentText.end(), run.arguments.begin(), run.arguments.end());
    std::vector<char*> argv;
    for (auto& text : argumentText) argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, run.program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The child's ends are closed here before reading: an open output[1] would keep readAll from
    // seeing end of file. With /dev/full that was the last one, so output comes back empty.
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    ::close(error[1]);
    ProgramResult result;
    if (spawned != 0) {
        ::close(input[1]);
        ::close(output[0]);
        ::close(error[0]);
        result.signal = -1;
        return result;
    }
    std::thread writer([&] {
        // If the child exits without reading its input, the write fails and ends the loop instead
        // of killing the test. This applies to the whole process and outlasts the call.
        std::signal(SIGPIPE, SIG_IGN);
        const char* data = run.input.data();
        std::size_t left = run.input.size();
        while (left > 0) {
            const ssize_t n = ::write(input[1], data, left);
            if (n <= 0) break;
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        ::close(input[1]);
    });
    // Both outputs are drained at once, since a child blocked on a full error pipe would never
    // finish its output.
    std::thread errorReader([&] { result.error = readAll(error[0]); });
    result.output = readAll(output[0]);
    writer.join();
    errorReader.join();
    ::close(output[0]);
    ::close(error[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace quorvin::testing
