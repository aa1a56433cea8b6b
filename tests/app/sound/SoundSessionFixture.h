/*
 * Gives each test a fresh fake audio system, a clock it moves by hand and a Source that agrees
 * with the one registered process in object, pid and start time. A session reaches the fake and
 * the clock through environment(); the test then drives it by running device cycles and advancing
 * the clock. The failure, measurement and route lists stay empty until a test wires a session's
 * callbacks to them.
 */
#pragma once
// The fake audio world the session tests share: built-in speakers (40, the default output), a USB
// headset (41), one media process (object 7, pid 700) playing to the speakers, and a fake clock.

#include "app/platform/audio/FakeAudioSystem.h"
#include "app/sound/LabError.h"
#include "app/sound/Source.h"
#include "tests/app/sound/FakeSessionClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quorvin::sound::testing {

using platform::audio::FakeAudioSystem;

class SoundSessionFixture : public ::testing::Test {
protected:
    static constexpr platform::audio::ObjectId kSpeakers = 40;
    static constexpr platform::audio::ObjectId kHeadset = 41;
    static constexpr platform::audio::ObjectId kPlayer = 7;
    static constexpr std::int32_t kPlayerPID = 700;
    static constexpr std::uint64_t kPlayerStart = 1'700'000'000'000'000;

    SoundSessionFixture() {
        fake->addDevice(FakeAudioSystem::makeDevice(kSpeakers, "speakers"));
        fake->addDevice(FakeAudioSystem::makeDevice(kHeadset, "usb-headset", 48000, platform::audio::kTransportUSB));
        fake->setDefaultOutput(kSpeakers);
        fake->addProcess(FakeAudioSystem::makeProcess(kPlayer, kPlayerPID, "org.example.Player", {kSpeakers}, kPlayerStart));
        source.id = kPlayer;
        source.pid = kPlayerPID;
        source.name = "org.example.Player · PID 700";
        source.bundleIdentifier = "org.example.Player";
        // Must equal the registered process's start time: a test that changes only the latter sees
        // the source refused as a different one.
        source.startTime = kPlayerStart;
    }

    SessionEnvironment environment() { return clock.environment(fake); }

    // The only aggregate (or device procedure) the session created.
    platform::audio::ObjectId onlyAggregate() const {
        // EXPECT, because ASSERT cannot be used in a function that returns a value. With no
        // aggregate the result is 0.
        EXPECT_EQ(fake->aggregates().size(), 1u);
        return fake->aggregates().empty() ? 0 : fake->aggregates().begin()->first;
    }

    // The sample depends on the frame index alone, so both channels match and a test can compute
    // what any frame must hold. One period is about 109 frames.
    static std::function<float(std::uint64_t, int)> tone(float amplitude = 0.5f) {
        return [amplitude](std::uint64_t frame, int) { return amplitude * float(std::sin(double(frame) * 0.0575)); };
    }

    // Catches LabError only; any other exception escapes and fails the test.
    template <typename Call>
    static std::string errorText(Call call) {
        try {
            call();
        } catch (const LabError& error) {
            return error.description;
        }
        return "<no error>";
    }

    bool nothingLeft() const { return fake->taps().empty() && fake->aggregates().empty() && fake->procs().empty(); }

    std::shared_ptr<FakeAudioSystem> fake = std::make_shared<FakeAudioSystem>();
    FakeSessionClock clock;
    Source source;
    std::vector<std::string> failures;
    std::vector<std::string> measurements;
    int routeChanges = 0;
};

}  // namespace quorvin::sound::testing
