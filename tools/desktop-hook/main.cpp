// DesktopHook: run by the Codex desktop client for each event of the connection plugin, with the
// validation folder as its only argument. It writes at most one event file per call, prints
// nothing (no decision for the client) and always exits 0, so it can never fail a client turn.
#include "tools/desktop-hook/DesktopHook.h"

#include <chrono>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

extern "C" void timedOut(int) { ::_exit(0); }

double wallClockMilliseconds() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double, std::milli>(sinceEpoch).count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvin::desktophook;
    struct sigaction onAlarm {};
    onAlarm.sa_handler = timedOut;
    sigemptyset(&onAlarm.sa_mask);
    ::sigaction(SIGALRM, &onAlarm, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    ::alarm(kWatchdogSeconds);
    ::umask(077);
    if (argc != 2) return 0;
    try {
        const std::string validationFolder = argv[1];
        const auto payload = readPayload(STDIN_FILENO);
        const auto call = payload ? hookCallFromPayload(*payload) : std::nullopt;
        if (!call || !validationSwitchedOn(validationFolder)) return 0;
        const auto attribution = attribute(::getppid(), systemProcessReader());
        const auto record = eventRecord(*call, attribution, wallClockMilliseconds());
        // The attribution's reason may quote a process's own bytes: shown only, so replaced, not refused.
        const bool written =
            writeEventFile(validationFolder, record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        appendLogLine(call->event + " " + attribution.origin + (attribution.reason ? " " + *attribution.reason : "") +
                      (written ? " written" : " not-written"));
    } catch (...) {
    }
    return 0;
}
