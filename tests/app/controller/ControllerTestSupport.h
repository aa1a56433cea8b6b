#pragma once
// Test doubles for the controller's connection machines: time that moves only when the test says
// so, a Qt application for the coroutines, and a recorder of what a machine asked the controller.
#include "app/connections/codex-claude/DelayedWorkScheduler.h"
#include "app/controller/ConnectionCallbacks.h"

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

class FakeTime : public connections::DelayedWorkScheduler {
public:
    struct Item : WorkItem {
        double due = 0;
        std::function<void()> work;
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };

    std::shared_ptr<WorkItem> schedule(double delaySeconds, std::function<void()> work) override {
        auto item = std::make_shared<Item>();
        item->due = now + delaySeconds;
        item->work = std::move(work);
        items.push_back(item);
        return item;
    }

    // Runs, in order of due time, everything that falls due up to now + seconds.
    void advance(double seconds) {
        const double target = now + seconds;
        for (;;) {
            std::shared_ptr<Item> next;
            for (const auto& item : items) {
                if (!item->cancelled && item->work && item->due <= target && (!next || item->due < next->due)) next = item;
            }
            if (!next) break;
            now = std::max(now, next->due);
            auto work = std::move(next->work);
            next->work = nullptr;
            work();
        }
        now = target;
    }

    std::size_t pending() const {
        return static_cast<std::size_t>(std::count_if(items.begin(), items.end(),
                                                      [](const auto& item) { return !item->cancelled && item->work; }));
    }

    double now = 0;
    std::vector<std::shared_ptr<Item>> items;
};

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
