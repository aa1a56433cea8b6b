#pragma once
// The controller's sound stage on a private headless PipeWire, shared by the programs that take a
// real player over: the graph, the controller's production sessions, and mpv as the now-playing
// reading names it.
#include "tests/app/controller/ControllerHarness.h"
#include "tests/app/platform/audio/HeadlessPipeWire.h"

#include "app/platform/Bundle.h"
#include "app/platform/audio/AudioFileLoader.h"
#include "app/platform/audio/AudioSystem.h"
#include "app/sound/AudioInspection.h"
#include "tests/common/BuildTree.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace quorvin::testing {

// Runs the main thread's events until the condition holds (false after the time-out).
inline bool settleUntil(const std::function<bool()>& condition, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return condition();
}

// Waits, serving the main thread, until the speakers' level stays within tolerance for a window.
inline bool settleAtLevel(const SinkMonitor& monitor, double level, double tolerance, double seconds = 20) {
    return settleUntil([&] { return std::abs(monitor.rms() - level) <= tolerance; }, seconds);
}

struct SoundStage : ControllerHarness {
    explicit SoundStage(bool builtInSpeakers = true, bool speakersDrive = true) : graph(builtInSpeakers, speakersDrive) {}
    HeadlessPipeWire graph;
    std::optional<handoff::MediaSourceObservation> reading;
    std::optional<sound::Source> followed;  // the source of that reading

    controller::AudioController::Dependencies soundDependencies() {
        auto deps = dependencies();
        const auto production = controller::AudioController::Dependencies::production();
        deps.makeExternalSession = production.makeExternalSession;
        deps.listExternalSources = production.listExternalSources;
        deps.externalClock = production.externalClock;
        deps.sleep = production.sleep;
        deps.makeCueEngine = production.makeCueEngine;
        const platform::Bundle bundle{quorvin::testing::stageRoot()};
        deps.loadSound = [bundle](std::string_view name, std::string_view extension) {
            return platform::audio::loadBundledPCMBuffer(name, extension, bundle);
        };
        deps.readMediaOwner = [this]() -> QCoro::Task<std::optional<handoff::MediaSourceObservation>> {
            auto answer = reading;  // co_return moves from what it is given
            co_return answer;
        };
        return deps;
    }

    // mpv as the now-playing reading names it, once the graph lists its stream.
    bool followMpv(pid_t mpv) {
        using namespace std::chrono_literals;
        std::optional<sound::Source> source;
        for (int i = 0; i < 200 && !source; ++i) {
            for (const auto& candidate : sound::listProcesses(*platform::audio::defaultAudioSystem()))
                if (candidate.pid == mpv) source = candidate;
            if (!source) std::this_thread::sleep_for(25ms);
        }
        if (!source) return false;
        handoff::MediaSourceObservation observation;
        observation.available = true;
        const std::string identity = source->bundleIdentifier.value_or("");
        observation.bundleIdentifier = identity.empty() ? "mpv" : identity;
        handoff::MediaSourceObservation::AudioProcess process{source->id, source->pid, source->bundleIdentifier.value_or(""),
                                                              observation.bundleIdentifier, true, source->startTime};
        observation.sources = std::vector{process};
        reading = observation;
        followed = source;
        return true;
    }

    std::string logText() const {
        std::string lines;
        for (const auto& [category, text] : logs) lines += category + ": " + text + "\n";
        return lines;
    }
};

}  // namespace quorvin::testing
