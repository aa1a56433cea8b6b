// Targets: an agent that waits → mpv Paused within the 5 s countdown + 300 ms (median of 10);
// the agent works again → mpv Playing within 400 ms; while nothing happens the coordinator uses
// under 0.05 % of one core. Prints the measured figures and whether each target holds. Each change
// comes after the previous effect has settled, at a random point of the monitor's tick.
//
// Run: build/bench/handoff_latency_benchmark [rounds]   (needs dbus-run-session, mpv, mpv-mpris)
#include "app/handoff/BasicNarrativeController.h"
#include "app/handoff/MediaHelperCommand.h"
#include "tests/common/BuildTree.h"
#include "tests/common/PrivateMediaSession.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <random>
#include <sys/resource.h>

using namespace quorvin::handoff;
using State = GlobalHandoffPolicy::State;
using Clock = std::chrono::steady_clock;

namespace {

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Lets the previous effect finish, then waits a random part of one tick: an agent's change comes
// at any point of the monitor's 250 ms cycle, not right after the previous effect, when the next
// tick is always a whole cycle away.
void settleThenWaitForAnyPhase(std::mt19937& random) {
    std::uniform_int_distribution<int> phase(0, 249);
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(1000 + phase(random)), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The share of a core this process uses over `seconds` while its event loop runs.
double idleShare(double seconds) {
    const double cpuBefore = cpuSeconds();
    QEventLoop idle;
    QTimer::singleShot(std::chrono::milliseconds(static_cast<int>(seconds * 1000)), &idle, &QEventLoop::quit);
    idle.exec();
    return (cpuSeconds() - cpuBefore) / seconds * 100.0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QCoreApplication application(argc, argv);
    quorvin::testing::PrivateMediaSession session;
    if (auto problem = session.start(); !problem.empty()) return std::fprintf(stderr, "%s\n", problem.c_str()), 1;
    if (auto problem = session.startPlayer(); !problem.empty()) return std::fprintf(stderr, "%s\n", problem.c_str()), 1;

    // mpv's status straight from its MPRIS object, so the polling adds no process start.
    auto bus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), "handoff-bench");
    QDBusInterface player("org.mpris.MediaPlayer2.mpv", "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", bus);
    const auto status = [&] { return player.property("PlaybackStatus").toString(); };

    // What waking four times a second costs this process with nothing to do: the floor under the
    // coordinator's own figure on this machine.
    const double idleSeconds = 20;
    double floorShare = 0;
    {
        QTimer empty;
        empty.setTimerType(Qt::PreciseTimer);
        empty.start(std::chrono::milliseconds(250));
        floorShare = idleShare(idleSeconds);
    }

    std::vector<GlobalHandoffPolicy::Agent> agents;
    GlobalHandoffPolicy::Agent agent;
    agent.id = "bench-session";
    agent.state = State::working;
    agents = {agent};

    BasicNarrativeController::Dependencies deps;
    deps.helper = quorvin::testing::builtProgram(SCOUT_PROGRAM).string();
    deps.useScoutReader();
    deps.send = sendMediaCommand;
    deps.navigateToAgent = [](GlobalHandoffPolicy::Agent) -> QCoro::Task<bool> { co_return true; };
    BasicNarrativeController controller(std::move(deps));
    controller.setAgents([&] { return agents; });
    controller.setMediaTarget([] { return std::optional<std::string>("mpv"); });
    controller.setMode(MediaMode::podcast);
    controller.setEnabled(true);
    quorvin::testing::eventually([&] { return status() == "Playing"; }, std::chrono::seconds(10), std::chrono::milliseconds(2));

    std::mt19937 random(18);  // fixed, so runs compare
    std::vector<double> pauseLatencies;
    std::vector<double> playLatencies;
    for (int round = 0; round < rounds; ++round) {
        settleThenWaitForAnyPhase(random);
        agent.state = State::ready;
        agent.handoffToken = "turn-" + std::to_string(round);
        agents = {agent};
        const auto waited = Clock::now();
        if (!quorvin::testing::eventually([&] { return status() == "Paused"; }, std::chrono::seconds(15),
                                 std::chrono::milliseconds(2)))
            return std::fprintf(stderr, "mpv never paused in round %d\n", round), 1;
        pauseLatencies.push_back(std::chrono::duration<double>(Clock::now() - waited).count() -
                                 AutomaticHandoff::kCountdownSeconds);

        settleThenWaitForAnyPhase(random);
        agent.state = State::working;
        agents = {agent};
        const auto worked = Clock::now();
        if (!quorvin::testing::eventually([&] { return status() == "Playing"; }, std::chrono::seconds(15),
                                 std::chrono::milliseconds(2)))
            return std::fprintf(stderr, "mpv never played again in round %d\n", round), 1;
        playLatencies.push_back(std::chrono::duration<double>(Clock::now() - worked).count());
    }

    // Idle: the monitor ticks, nothing changes; measured without the status polling above.
    const double idle = idleShare(idleSeconds);

    const double pause = median(pauseLatencies) * 1000;
    const double play = median(playLatencies) * 1000;
    std::printf("waiting agent → Paused: countdown + %.0f ms (median of %d; target ≤ 300 ms) %s\n", pause, rounds,
                pause <= 300 ? "ok" : "MISSED");
    std::printf("working again → Playing: %.0f ms (median of %d; target ≤ 400 ms) %s\n", play, rounds,
                play <= 400 ? "ok" : "MISSED");
    std::printf("idle: %.3f %% of one core over %.0f s (target < 0.05 %%) %s\n", idle, idleSeconds,
                idle < 0.05 ? "ok" : "MISSED");
    std::printf("  an empty 250 ms timer in this process before the coordinator started: %.3f %% of one core\n",
                floorShare);
    return 0;
}
