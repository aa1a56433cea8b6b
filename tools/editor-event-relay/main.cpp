// EditorEventRelay: run by Cursor for each "beforeSubmitPrompt", "stop" and "sessionEnd" hook.
// Whatever happens it answers "{}" (or, with --metadata-only, the record) and exits 0; it never
// writes to standard error.
#include "tools/editor-event-relay/EditorEventRelay.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kEmptyAnswer[] = "{}\n";

void writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

extern "C" void timedOut(int) {
    // Only async-signal-safe calls here.
    [[maybe_unused]] const auto ignored = ::write(STDOUT_FILENO, kEmptyAnswer, sizeof kEmptyAnswer - 1);
    ::_exit(0);
}

// From here on the watchdog can no longer fire, so the answer is written exactly once.
void silenceWatchdog() {
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    ::sigprocmask(SIG_BLOCK, &alarmOnly, nullptr);
    ::alarm(0);
}

double wallClockMilliseconds() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double, std::milli>(sinceEpoch).count();
}

enum class Mode { metadataOnly, directory, noWrite };

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvin::relay;
    struct sigaction onAlarm {};
    onAlarm.sa_handler = timedOut;
    sigemptyset(&onAlarm.sa_mask);
    ::sigaction(SIGALRM, &onAlarm, nullptr);
    ::signal(SIGPIPE, SIG_IGN);  // a closed stdout must not turn into a non-zero exit
    ::alarm(kWatchdogSeconds);
    ::umask(077);

    Mode mode = Mode::noWrite;
    if (argc == 2) mode = std::strcmp(argv[1], "--metadata-only") == 0 ? Mode::metadataOnly : Mode::directory;

    std::string answer = kEmptyAnswer;
    try {
        const auto payload = readPayload(STDIN_FILENO);
        auto record = payload ? recordFromPayload(*payload, wallClockMilliseconds()) : std::nullopt;
        if (record) {
            const auto host = findCursorHost(::getppid(), systemProcessReader());
            if (host) (*record)["hostPID"] = *host;
            if (mode == Mode::metadataOnly) {
                answer = serialise(*record) + "\n";
            } else if (mode == Mode::directory && host && relaySwitchedOn(argv[1])) {
                writeEventFile(argv[1], *record);
            }
        }
    } catch (...) {
        answer = kEmptyAnswer;
    }
    silenceWatchdog();
    writeAll(answer.data(), answer.size());
    return 0;
}
