#pragma once
// What the controller benchmarks share: the Qt application, session and turn ids, desktop events,
// and a desktop client lookup as costly as the real one.
#include "app/activity/DesktopExperimentEvent.h"
#include "app/support/ProcessTable.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace quorvin::bench {

inline void ensureApplication() {
    static int argc = 1;
    static char name[] = "controller_benchmarks";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

inline std::string hexId(int value) {
    char buffer[25];
    std::snprintf(buffer, sizeof buffer, "%024x", value);
    return buffer;
}

// The index-th desktop event of a long run: turns of a prompt, a question and a stop, ten turns a
// session, from two host processes, a millisecond apart and ending 50 s before `nowMs`.
inline activity::DesktopExperimentEvent desktopEvent(int index, double nowMs) {
    activity::DesktopExperimentEvent event;
    event.origin = "desktop_candidate";
    event.event = index % 3 == 0 ? "UserPromptSubmit" : index % 3 == 1 ? "QuestionAsked" : "Stop";
    event.session = hexId(index / 30);
    event.turn = hexId(index / 3);
    event.hostPid = 812 + index % 2;
    event.observedAt = nowMs - 50'000 + index;
    return event;
}

// As costly as the real lookup (owner, executable and start time from /proc), here of this process,
// with the answer of a desktop client launched an hour before `nowMs`.
inline std::optional<double> desktopClientLaunchedAnHourAgo(double nowMs) {
    const pid_t self = ::getpid();
    if (support::processOwner(self) != ::getuid() || !support::processExecutablePath(self) ||
        !support::processStartTimeMilliseconds(self)) {
        return std::nullopt;
    }
    return nowMs - 3'600'000;
}

}  // namespace quorvin::bench
