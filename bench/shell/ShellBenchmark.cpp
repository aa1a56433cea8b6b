// shell_benchmark [idle-seconds=60] [rounds=3]: the staged Quorvin in a private session (its own
// D-Bus bus standing in for both buses, a headless PipeWire, a temporary home, Qt's offscreen
// platform), in podcast mode with no media player. The home is a returning user's: a new user's
// first start opens the guide, which is no idle program. Per round: start to the hook receiver
// accepting a connection. Then, in the last round, after a 10 s settle: CPU used over the idle
// period with the menu never opened, its own and with the helper processes it started and reaped
// (utime, stime, cutime and cstime of /proc/<pid>/stat), beside a bare Qt program with one 250 ms
// timer over the same period, and the wake-ups of both (how often their threads ran: unlike CPU
// time, a count that a busy machine does not inflate); resident memory then, and after a second
// start opened the menu window. Targets: start ≤ 500 ms, idle ≤ 0.2 % of a core with the helpers,
// ≤ 80 MB idle. The settings and guide windows cannot be opened from outside the program:
// shell_windows_benchmark measures them (and the menu window's first frame) in-process.
#include "app/platform/PreferenceStore.h"
#include "bench/common/ProcessMeasures.h"
#include "tests/app/platform/audio/HeadlessPipeWire.h"
#include "tests/common/BuildTree.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono;
using quorvin::testing::HeadlessPipeWire;
using quorvin::bench::freePort;

namespace {

const std::string kProgram = (quorvin::testing::stageRoot() / "bin/Quorvin").string();

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

pid_t start(HeadlessPipeWire& graph, const std::string& log) {
    return graph.spawn({kProgram}, log);
}

// CPU time of the process itself, or with its finished children (the helper runs it starts).
double cpuSeconds(pid_t pid, bool withChildren = false) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15) ticks += std::stod(field);  // utime, stime
        if (withChildren && (index == 16 || index == 17)) ticks += std::stod(field);  // cutime, cstime
        if (index == 17) break;
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    HeadlessPipeWire graph;
    if (!graph.failure().empty()) {
        std::fprintf(stderr, "no private session: %s\n", graph.failure().c_str());
        return 1;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS"), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int port = freePort();
    ::setenv("VELMORAINE_HOOK_RECEIVER_PORT", std::to_string(port).c_str(), 1);
    quorvin::platform::PreferenceStore().setText("firstUseDisposition", "returningUser");
    quorvin::platform::PreferenceStore().setText("dailyMediaMode", "播客");

    pid_t program = 0;
    for (int round = 1; round <= rounds; ++round) {
        const auto started = steady_clock::now();
        program = start(graph, "quorvin-" + std::to_string(round) + ".log");
        while (!accepts(port)) {
            if (steady_clock::now() - started > 30s) {
                std::fprintf(stderr, "the receiver never listened (log in %s)\n", graph.directory().c_str());
                return 1;
            }
            std::this_thread::sleep_for(2ms);
        }
        std::printf("round %d: start to receiver listening %.0f ms (target 500)\n", round,
                    duration<double, std::milli>(steady_clock::now() - started).count());
        if (round < rounds) HeadlessPipeWire::stop(program);
        while (round < rounds && accepts(port)) std::this_thread::sleep_for(10ms);
    }

    // Let the start-up work (first checks, first media reading) finish before measuring idle.
    const pid_t bare = graph.spawn({quorvin::testing::builtProgram(BARE_TIMER_PROGRAM).string()}, "bare-timer.log");
    std::this_thread::sleep_for(10s);
    const double before = cpuSeconds(program);
    const double beforeWithHelpers = cpuSeconds(program, true);
    const double bareBefore = cpuSeconds(bare, true);
    const auto runsBefore = quorvin::bench::threadRuns(std::to_string(program));
    const auto bareRunsBefore = quorvin::bench::threadRuns(std::to_string(bare));
    std::this_thread::sleep_for(seconds(idleSeconds));
    const auto runs = quorvin::bench::threadRuns(std::to_string(program)) - runsBefore;
    const auto bareRuns = quorvin::bench::threadRuns(std::to_string(bare)) - bareRunsBefore;
    const double used = cpuSeconds(program) - before;
    const double usedWithHelpers = cpuSeconds(program, true) - beforeWithHelpers;
    const double bareUsed = cpuSeconds(bare, true) - bareBefore;
    std::printf("idle over %d s: %.3f %% of a core with the helper runs it started and reaped (target 0.2), "
                "%.3f %% in its own threads\n",
                idleSeconds, 100.0 * usedWithHelpers / idleSeconds, 100.0 * used / idleSeconds);
    std::printf("  a bare Qt program with one 250 ms timer, same period: %.3f %% of a core\n", 100.0 * bareUsed / idleSeconds);
    std::printf("  wake-ups: %.1f a second in its threads; the bare program %.1f\n", double(runs) / idleSeconds,
                double(bareRuns) / idleSeconds);
    HeadlessPipeWire::stop(bare);
    std::printf("resident, menu never opened: %.1f MB (target 80)\n", quorvin::bench::residentMegabytes(std::to_string(program)));

    // A second start hands over to the running copy, which opens its menu window.
    start(graph, "quorvin-second.log");  // leaves at once; the graph's teardown collects it
    std::this_thread::sleep_for(3s);
    std::printf("resident, menu opened once: %.1f MB\n", quorvin::bench::residentMegabytes(std::to_string(program)));
    HeadlessPipeWire::stop(program);
    return 0;
}
