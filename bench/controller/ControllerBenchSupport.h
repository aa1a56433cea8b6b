#pragma once
// What the controller benchmarks share: the Qt application, session and turn ids, and a desktop
// client lookup as costly as the real one.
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
