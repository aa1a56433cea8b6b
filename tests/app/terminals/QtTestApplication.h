#pragma once
// One QCoreApplication for the whole test program, so coroutines, queued calls and timers run.
#include <QCoreApplication>

namespace quorvin::testing {

inline QCoreApplication& qtTestApplication() {
    static int argc = 1;
    static char name[] = "terminals_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

}  // namespace quorvin::testing
