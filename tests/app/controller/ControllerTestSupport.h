#pragma once
// Test doubles for the controller's connection machines: a Qt application for the coroutines, and a
// recorder of what a machine asked the controller. Their time is the shared `ManualClock`.
#include "app/controller/ConnectionCallbacks.h"
#include "tests/common/ManualClock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace quorvin::testing {

inline void ensureApplication() {
    static int argc = 1;
    static char name[] = "controller_connection_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

inline bool waitUntil(const std::function<bool()>& condition, int milliseconds = 5000) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Records what a machine asked of the controller.
struct ControllerRecorder {
    std::set<terminals::AgentConnectionTool> verified;
    std::vector<controller::ConnectionCue> cues;
    int recomputes = 0;
    bool assistance = true;
    std::optional<std::string> host = "/opt/host";

    controller::ConnectionCallbacks callbacks() {
        controller::ConnectionCallbacks callbacks;
        callbacks.resolveHost = [this](auto, auto) { return host; };
        callbacks.isVerified = [this](auto tool) { return verified.contains(tool); };
        callbacks.markVerified = [this](auto tool) { verified.insert(tool); };
        callbacks.unverify = [this](auto tool) { verified.erase(tool); };
        callbacks.playEventCue = [this](auto cue) { cues.push_back(cue); };
        callbacks.recomputeSoundState = [this] { ++recomputes; };
        callbacks.assistanceEnabled = [this] { return assistance; };
        return callbacks;
    }
};

}  // namespace quorvin::testing
