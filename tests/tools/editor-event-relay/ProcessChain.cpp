// process_chain <chain-program> <levels> <command> [arguments...]
// Run under any name, it starts <levels> nested copies of <chain-program> and the innermost one
// becomes <command>. Each process waits for its child and exits with its status; standard input
// and output pass straight through. So the process started under a given path sits exactly
// <levels> levels above the parent of <command>.
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) return 64;
    const std::string chain = argv[1];
    const int levels = std::atoi(argv[2]);
    const bool startedAsChain = std::string(argv[0]) == chain;
    if (startedAsChain && levels == 0) {
        ::execv(argv[3], argv + 3);
        return 127;
    }
    const pid_t child = ::fork();
    if (child < 0) return 71;
    if (child == 0) {
        const std::string next = std::to_string(startedAsChain ? levels - 1 : levels);
        std::vector<char*> arguments{const_cast<char*>(chain.c_str()), const_cast<char*>(chain.c_str()),
                                     const_cast<char*>(next.c_str())};
        for (int i = 3; i < argc; ++i) arguments.push_back(argv[i]);
        arguments.push_back(nullptr);
        ::execv(chain.c_str(), arguments.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
