// The PipeWire audio system against a real headless PipeWire with wireplumber, a null sink standing
// for the speakers and pw-play playing a tone.

#include "app/platform/audio/PipeWireAudioSystem.h"
#include "tests/app/platform/audio/HeadlessPipeWire.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <sched.h>
#include <thread>

namespace quorvin::platform::audio {
namespace {

using namespace std::chrono_literals;
using quorvin::testing::HeadlessPipeWire;
using quorvin::testing::SinkMonitor;

constexpr double kToneAmplitude = 0.5;
const double kToneRms = kToneAmplitude / std::sqrt(2.0);

class PipeWireAudioSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(graph.failure(), "");
        system = std::make_unique<PipeWireAudioSystem>();
        ASSERT_TRUE(system->connected());
        const auto tone = graph.writeTone(440, kToneAmplitude, 60);
        ASSERT_FALSE(tone.empty());
        player = graph.spawn({"pw-play", tone}, "pw-play.log");
        ASSERT_GT(player, 0);
        for (int i = 0; i < 200 && !source; ++i) {
            const auto found = system->translatePIDToProcessObject(player);
            if (found.ok() && found.value != 0) {
                const auto outputs = system->processOutputDevices(found.value);
                if (outputs.ok() && !outputs.value.empty()) source = found.value;
            }
            if (!source) std::this_thread::sleep_for(25ms);
        }
        ASSERT_NE(source, 0u) << "pw-play never appeared as a process playing to a device";
        const auto speakers = system->defaultOutputDevice();
        ASSERT_TRUE(speakers.ok());
        device = speakers.value;
    }

    void TearDown() override {
        system.reset();
        HeadlessPipeWire::stop(player);
    }


    HeadlessPipeWire graph;
    std::unique_ptr<PipeWireAudioSystem> system;
    pid_t player = 0;
    ObjectId source = 0;
    ObjectId device = 0;
};

TEST_F(PipeWireAudioSystemTest, describesTheClientAndTheSpeakersAsTheGraphShowsThem) {
    EXPECT_EQ(system->processPID(source).value, player);
    EXPECT_EQ(system->processOutputDevices(source).value, std::vector<ObjectId>{device});
    EXPECT_EQ(system->processBundleID(source).value, "pw-cat") << "pw-play is pw-cat under another name";
    EXPECT_EQ(system->deviceUID(device).value, HeadlessPipeWire::kSpeakers);
    EXPECT_EQ(system->objectName(device).value, "Test Speakers");
    EXPECT_EQ(system->transportType(device).value, kTransportBuiltIn);
    EXPECT_EQ(system->deviceIsAlive(device).value, 1u);
    const auto streams = system->deviceStreams(device, Scope::output);
    ASSERT_TRUE(streams.ok());
    ASSERT_EQ(streams.value.size(), 1u);
    EXPECT_EQ(system->deviceStreams(device, Scope::input).value.size(), 0u);
    EXPECT_EQ(system->streamVirtualFormat(streams.value[0]).value, stereoFloatFormat(48000));
    EXPECT_EQ(system->streamDirection(streams.value[0]).value, kStreamDirectionOutput);
    const auto start = system->processStartTime(player);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start, system->processStartTime(player));
    EXPECT_TRUE(system->processExists(player));
    EXPECT_FALSE(system->deviceUID(0x7777).ok());
    EXPECT_FALSE(system->processPID(device).ok()) << "a sink is not a process";
}

// The speakers' latency is what the graph's own tool shows for their node (its Latency param toward
// the hardware, in frames of the graph's cycle), and no reading at all where the graph shows none; a
// safety offset and a capture's latency PipeWire never tells, so they are never read as zero.
TEST_F(PipeWireAudioSystemTest, theSpeakersLatencyIsTheGraphsOwnAndWhatItDoesNotTellIsUnknown) {
    SinkMonitor monitor(HeadlessPipeWire::kSpeakers);
    ASSERT_TRUE(monitor.waitLevel(kToneRms, 0.02)) << "the speakers run";
    std::optional<double> shown;
    const auto dump = nlohmann::json::parse(quorvin::testing::runAndCapture({"pw-dump"}), nullptr, false);
    ASSERT_TRUE(dump.is_array());
    for (const auto& object : dump) {
        if (object.value("id", 0u) != device || !object.contains("info")) continue;
        for (const auto& latency : object["info"]["params"].value("Latency", nlohmann::json::array()))
            if (latency.value("direction", "") == "Input")
                shown = latency.value("minQuantum", 0.0) * 256 + latency.value("minRate", 0.0) +
                        latency.value("minNs", 0.0) * 48000 / 1e9;  // the test graph's cycle and rate
    }
    const auto read = system->deviceLatency(device, Scope::output);
    if (shown) {
        ASSERT_TRUE(read.ok());
        EXPECT_NEAR(read.value, *shown, 1.0);
    } else {
        EXPECT_EQ(read.status, kStatusUnknownProperty) << "read " << read.value << " where the graph shows none";
    }
    EXPECT_EQ(system->deviceLatency(device, Scope::input).status, kStatusUnknownProperty);
    for (const auto scope : {Scope::input, Scope::output})
        EXPECT_EQ(system->safetyOffset(device, scope).status, kStatusUnknownProperty);
    EXPECT_EQ(system->deviceLatency(0x7777, Scope::output).status, kStatusBadObject);
}

TEST_F(PipeWireAudioSystemTest, aMutingTapTakesTheSoundOverAndItsReleaseGivesItBack) {
    SinkMonitor monitor(HeadlessPipeWire::kSpeakers);
    ASSERT_TRUE(monitor.connected());
    ASSERT_TRUE(monitor.waitLevel(kToneRms, 0.02)) << "level before " << monitor.rms();
    const auto quantumBefore = quorvin::testing::driverQuantum(HeadlessPipeWire::kSpeakers);
    ASSERT_TRUE(quantumBefore.has_value()) << "no profile of the speakers' cycle";

    TapDescription tap;
    tap.uuid = "6F1C2A51-0000-4000-8000-000000000001";
    tap.name = "Quorvin selected-source experiment";
    tap.processes = {source};
    tap.deviceUID = HeadlessPipeWire::kSpeakers;
    tap.stream = 0;
    tap.muteBehavior = TapMuteBehavior::mutedWhenTapped;
    const auto tapId = system->createProcessTap(tap);
    ASSERT_TRUE(tapId.ok()) << tapId.status;
    EXPECT_EQ(system->tapDescription(tapId.value).value, tap);
    EXPECT_EQ(system->tapFormat(tapId.value).value, stereoFloatFormat(48000));
    EXPECT_EQ(system->defaultOutputDevice().value, device) << "the tap must not become the default output";

    AggregateDescription aggregate;
    aggregate.name = "Quorvin Media Lab";
    aggregate.uid = "6F1C2A51-0000-4000-8000-0000000000AA";
    aggregate.masterUID = HeadlessPipeWire::kSpeakers;
    aggregate.subdeviceUIDs = {HeadlessPipeWire::kSpeakers};
    aggregate.taps = {{tap.uuid, true}};
    const auto aggregateId = system->createAggregateDevice(aggregate);
    ASSERT_TRUE(aggregateId.ok());
    // A request for a short buffer leaves the graph's cycle alone; the aggregate tells what runs.
    ASSERT_EQ(system->setBufferFrameSize(aggregateId.value, 128), kStatusOK);
    EXPECT_EQ(system->bufferFrameSize(aggregateId.value).value, *quantumBefore) << "before its first cycle: the speakers' cycle";
    EXPECT_EQ(system->bufferFrameSize(device).value, 256u) << "the speakers' own buffer is untouched";
    EXPECT_EQ(system->deviceStreams(aggregateId.value, Scope::input).value.size(), 1u);
    EXPECT_EQ(system->deviceStreams(aggregateId.value, Scope::output).value.size(), 1u);

    // Half gain, so the level at the speakers tells whether the client still reaches them directly.
    auto lease = std::make_shared<int>(0);
    std::weak_ptr<int> witness = lease;
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<int> policy{-1};
    std::atomic<std::uint32_t> cycleFrames{0};
    const auto proc = system->createIOProc(aggregateId.value, [lease, &cycles, &policy, &cycleFrames](
                                                                  const AudioTimeStamp&, const AudioBufferList* in,
                                                                  const AudioTimeStamp*, AudioBufferList* out,
                                                                  const AudioTimeStamp*) {
        cycleFrames.store(out->buffers[0].dataByteSize / 4);
        for (std::uint32_t b = 0; b < out->numberBuffers; ++b)
            for (std::uint32_t i = 0; i < out->buffers[b].dataByteSize / 4; ++i)
                out->buffers[b].data[i] = 0.5f * in->buffers[b].data[i];
        policy.store(sched_getscheduler(0) & ~SCHED_RESET_ON_FORK);
        cycles.fetch_add(1);
    });
    lease.reset();
    ASSERT_TRUE(proc.ok());
    ASSERT_EQ(system->startDevice(aggregateId.value, proc.value), kStatusOK);
    EXPECT_TRUE(monitor.waitLevel(kToneRms / 2, 0.02)) << "level while taken over " << monitor.rms();
    EXPECT_GT(cycles.load(), 0u);
    // At normal priority a busy machine makes the procedure miss cycles of the graph.
    EXPECT_TRUE(policy.load() == SCHED_FIFO || policy.load() == SCHED_RR) << "scheduling policy " << policy.load();
    EXPECT_EQ(system->processOutputDevices(source).value, std::vector<ObjectId>{device})
        << "a muted process still counts as playing to its own device";
    EXPECT_EQ(system->deviceIsRunning(aggregateId.value).value, 1u);
    EXPECT_EQ(quorvin::testing::driverQuantum(HeadlessPipeWire::kSpeakers), quantumBefore)
        << "the take-over runs in the cycle the graph had";
    EXPECT_EQ(system->bufferFrameSize(aggregateId.value).value, cycleFrames.load());
    EXPECT_EQ(cycleFrames.load(), *quantumBefore);

    EXPECT_EQ(system->stopDevice(aggregateId.value, proc.value), kStatusOK);
    EXPECT_EQ(system->destroyIOProc(aggregateId.value, proc.value), kStatusOK);
    EXPECT_TRUE(witness.expired()) << "the system let go of the block";
    EXPECT_EQ(system->destroyAggregateDevice(aggregateId.value), kStatusOK);
    EXPECT_EQ(system->destroyProcessTap(tapId.value), kStatusOK);
    EXPECT_TRUE(monitor.waitLevel(kToneRms, 0.02)) << "level after release " << monitor.rms();
    EXPECT_EQ(quorvin::testing::driverQuantum(HeadlessPipeWire::kSpeakers), quantumBefore);
    EXPECT_EQ(system->processOutputDevices(source).value, std::vector<ObjectId>{device});
    EXPECT_FALSE(system->tapDescription(tapId.value).ok());
}

TEST_F(PipeWireAudioSystemTest, anObservingTapHearsTheSourceWhileItStaysAudible) {
    SinkMonitor monitor(HeadlessPipeWire::kSpeakers);
    ASSERT_TRUE(monitor.waitLevel(kToneRms, 0.02));
    TapDescription tap;
    tap.uuid = "6F1C2A51-0000-4000-8000-000000000002";
    tap.name = "Quorvin split selected-source experiment";
    tap.processes = {source};
    tap.deviceUID = HeadlessPipeWire::kSpeakers;
    tap.muteBehavior = TapMuteBehavior::unmuted;
    const auto tapId = system->createProcessTap(tap);
    ASSERT_TRUE(tapId.ok());
    AggregateDescription capture;
    capture.name = "Quorvin isolated capture";
    capture.uid = "6F1C2A51-0000-4000-8000-0000000000BB";
    capture.tapAutoStart = true;
    capture.taps = {{tap.uuid, false}};
    const auto captureId = system->createAggregateDevice(capture);
    ASSERT_TRUE(captureId.ok());
    EXPECT_EQ(system->deviceStreams(captureId.value, Scope::output).value.size(), 0u);
    const auto input = system->deviceStreams(captureId.value, Scope::input);
    ASSERT_EQ(input.value.size(), 1u);
    EXPECT_EQ(system->streamVirtualFormat(input.value[0]).value, stereoFloatFormat(48000));

    std::atomic<float> peak{0};
    std::atomic<std::uint32_t> cycleFrames{0};
    const auto proc = system->createIOProc(captureId.value, [&peak, &cycleFrames](const AudioTimeStamp&, const AudioBufferList* in,
                                                                                 const AudioTimeStamp*, AudioBufferList* out,
                                                                                 const AudioTimeStamp*) {
        if (out) return;  // a capture-only device has no output
        cycleFrames.store(in->buffers[0].dataByteSize / 4);
        float m = peak.load();
        for (std::uint32_t i = 0; i < in->buffers[0].dataByteSize / 4; ++i) m = std::max(m, std::abs(in->buffers[0].data[i]));
        peak.store(m);
    });
    ASSERT_TRUE(proc.ok());
    ASSERT_EQ(system->startDevice(captureId.value, proc.value), kStatusOK);
    for (int i = 0; i < 100 && peak.load() < 0.4f; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_NEAR(peak.load(), kToneAmplitude, 0.02);
    EXPECT_TRUE(monitor.waitLevel(kToneRms, 0.02)) << "the source stays audible: " << monitor.rms();
    // pw-play asks for 100 ms cycles, so the graph runs the longest cycle it allows (2048 frames).
    // Observing leaves that as it is: were the observation to ask for the speakers' 256 frames, the
    // cycle would swing back to the player's own when it ends, just as a take-over moves the player,
    // and a player relinked across that swing can stop delivering sound.
    EXPECT_GE(cycleFrames.load(), 1024u) << "the observation changed the graph's cycle";
    EXPECT_EQ(system->stopDevice(captureId.value, proc.value), kStatusOK);
    EXPECT_EQ(system->destroyIOProc(captureId.value, proc.value), kStatusOK);
    EXPECT_EQ(system->destroyAggregateDevice(captureId.value), kStatusOK);
    EXPECT_EQ(system->destroyProcessTap(tapId.value), kStatusOK);
}

TEST_F(PipeWireAudioSystemTest, aProcedureOnADeviceThatVanishesIsRetiredWithTheBadDeviceStatuses) {
    const pid_t creator = graph.spawn({"pw-cli", "create-node", "adapter",
                                       "{ factory.name=support.null-audio-sink node.name=quorvin-test-dock "
                                       "media.class=Audio/Sink object.linger=true audio.position=[FL FR] device.bus=usb }"},
                                      "pw-cli-create.log");
    ASSERT_GT(creator, 0);
    ObjectId dock = 0;
    for (int i = 0; i < 200 && !dock; ++i) {
        std::this_thread::sleep_for(25ms);
        for (ObjectId candidate = 1; candidate < 200 && !dock; ++candidate)
            if (system->deviceUID(candidate).value == "quorvin-test-dock") dock = candidate;
    }
    ASSERT_NE(dock, 0u);
    // The node's full properties come with its info, a moment after the registry lists it.
    for (int i = 0; i < 200 && system->transportType(dock).value != kTransportUSB; ++i)
        std::this_thread::sleep_for(25ms);
    EXPECT_EQ(system->transportType(dock).value, kTransportUSB);
    auto lease = std::make_shared<int>(0);
    std::weak_ptr<int> witness = lease;
    std::atomic<int> cycles{0};
    const auto proc = system->createIOProc(dock, [lease, &cycles](auto&&...) { cycles.fetch_add(1); });
    lease.reset();
    ASSERT_TRUE(proc.ok());
    ASSERT_EQ(system->startDevice(dock, proc.value), kStatusOK);
    for (int i = 0; i < 100 && cycles.load() == 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_GT(cycles.load(), 0);

    const pid_t destroyer = graph.spawn({"pw-cli", "destroy", std::to_string(dock)}, "pw-cli-destroy.log");
    for (int i = 0; i < 200 && system->deviceIsAlive(dock).ok(); ++i) std::this_thread::sleep_for(25ms);
    HeadlessPipeWire::stop(destroyer);
    ASSERT_FALSE(system->deviceIsAlive(dock).ok());
    EXPECT_EQ(system->stopDevice(dock, proc.value), kStatusBadDevice);
    EXPECT_EQ(system->destroyIOProc(dock, proc.value), kStatusBadObject);
    EXPECT_TRUE(witness.expired());
}

// A capture-only device reading one tap of `process`, with a procedure that does nothing; the
// tests that use it care about the links the steps make, not about the sound.
struct TapCapture {
    ObjectId tap = 0;
    ObjectId device = 0;
    IOProcId proc = 0;
};

TapCapture makeTapCapture(AudioSystem& system, ObjectId process, const std::string& uuid, TapMuteBehavior mute) {
    TapDescription tap;
    tap.uuid = uuid;
    tap.name = "Quorvin split selected-source experiment";
    tap.processes = {process};
    tap.deviceUID = HeadlessPipeWire::kSpeakers;
    tap.stream = 0;
    tap.muteBehavior = mute;
    AggregateDescription capture;
    capture.name = "Quorvin isolated capture";
    capture.uid = uuid + "-capture";
    capture.taps = {{uuid, false}};
    TapCapture made;
    made.tap = system.createProcessTap(tap).value;
    made.device = made.tap ? system.createAggregateDevice(capture).value : 0;
    made.proc = made.device ? system.createIOProc(made.device, [](auto&&...) {}).value : 0;
    return made;
}

// Releases what makeTapCapture made; the procedure must be stopped already.
void releaseTapCapture(AudioSystem& system, const TapCapture& made) {
    EXPECT_EQ(system.destroyIOProc(made.device, made.proc), kStatusOK);
    EXPECT_EQ(system.destroyAggregateDevice(made.device), kStatusOK);
    EXPECT_EQ(system.destroyProcessTap(made.tap), kStatusOK);
}

// Links of the node that the graph, read by its own tool, shows still being set up (not yet paused
// or active); -1 when the graph could not be read.
int linksBeingSetUp(std::uint32_t nodeId) {
    const auto dump = nlohmann::json::parse(quorvin::testing::runAndCapture({"pw-dump"}), nullptr, false);
    if (!dump.is_array()) return -1;
    int count = 0;
    for (const auto& object : dump) {
        if (object.value("type", "") != "PipeWire:Interface:Link" || !object.contains("info")) continue;
        const auto& info = object["info"];
        if (info.value("output-node-id", 0u) != nodeId && info.value("input-node-id", 0u) != nodeId) continue;
        const auto state = info.value("state", "");
        if (state != "paused" && state != "active") ++count;
    }
    return count;
}

// Moving a player to another sink gives its ports new links, and the graph lists them before they
// are set up; a link that needs the player to take part waits for the player's own loop, late on a
// busy machine. Taking a player over and giving it back are done only once the player's links are
// set up: here the player is held stopped for a moment, and a step that returns before it runs again
// must find every link of the player set up without it (the graph can reuse what the player's port
// already has), read by the graph's own tool while the player is still stopped.
TEST_F(PipeWireAudioSystemTest, takingOverAndGivingBackAreDoneOnlyOnceThePlayerHasSetUpItsNewLinks) {
    enum class Step { takeOver, giveBack };
    for (const Step step : {Step::takeOver, Step::giveBack}) {
        SCOPED_TRACE(step == Step::takeOver ? "take over" : "give back");
        const auto made = makeTapCapture(*system, source,
                                         step == Step::takeOver ? "6F1C2A51-0000-4000-8000-000000000004"
                                                                : "6F1C2A51-0000-4000-8000-000000000005",
                                         TapMuteBehavior::mutedWhenTapped);
        ASSERT_NE(made.proc, 0u);
        if (step == Step::giveBack) {
            ASSERT_EQ(system->startDevice(made.device, made.proc), kStatusOK);
        }

        ASSERT_EQ(::kill(player, SIGSTOP), 0);
        // The player is resumed after half a second, but never while the test looks at its links.
        std::mutex stopped;
        bool resumed = false;
        std::thread resume([&] {
            std::this_thread::sleep_for(500ms);
            std::lock_guard hold(stopped);
            resumed = true;
            ::kill(player, SIGCONT);
        });
        const Status status = step == Step::giveBack ? system->stopDevice(made.device, made.proc)
                                                     : system->startDevice(made.device, made.proc);
        int unsettled = 0;
        {
            std::lock_guard hold(stopped);
            if (!resumed) unsettled = linksBeingSetUp(source);
        }
        resume.join();
        EXPECT_EQ(status, kStatusOK);
        EXPECT_EQ(unsettled, 0) << "returned while a link of the stopped player was still being set up";

        if (step == Step::takeOver) {
            EXPECT_EQ(system->stopDevice(made.device, made.proc), kStatusOK);
        }
        releaseTapCapture(*system, made);
    }
}

// A paused player sets up no link until it plays again: observing it or taking it over must not wait
// for that.
TEST_F(PipeWireAudioSystemTest, aPausedPlayerIsObservedAndTakenOverAtOnce) {
    const pid_t paused = graph.spawn({"mpv", "--no-config", "--pause", "--no-video", "--ao=pipewire",
                                      graph.writeTone(440, kToneAmplitude, 10)},
                                     "mpv.log");
    ASSERT_GT(paused, 0);
    ObjectId pausedSource = 0;
    for (int i = 0; i < 400 && !pausedSource; ++i) {
        const auto found = system->translatePIDToProcessObject(paused);
        if (found.ok() && found.value != 0 && !system->processOutputDevices(found.value).value.empty())
            pausedSource = found.value;
        else
            std::this_thread::sleep_for(25ms);
    }
    ASSERT_NE(pausedSource, 0u) << "mpv never appeared as a process playing to a device";
    for (const auto mute : {TapMuteBehavior::unmuted, TapMuteBehavior::mutedWhenTapped}) {
        SCOPED_TRACE(mute == TapMuteBehavior::unmuted ? "observe" : "take over");
        const auto made = makeTapCapture(*system, pausedSource,
                                         mute == TapMuteBehavior::unmuted ? "6F1C2A51-0000-4000-8000-000000000006"
                                                                          : "6F1C2A51-0000-4000-8000-000000000007",
                                         mute);
        ASSERT_NE(made.proc, 0u);
        EXPECT_EQ(system->startDevice(made.device, made.proc), kStatusOK);
        EXPECT_EQ(system->stopDevice(made.device, made.proc), kStatusOK);
        releaseTapCapture(*system, made);
    }
    HeadlessPipeWire::stop(paused);
}

// The names of the nodes that have a link into `nodeId`, as the graph's own tool shows them.
std::vector<std::string> nodesLinkedInto(std::uint32_t nodeId) {
    const auto dump = nlohmann::json::parse(quorvin::testing::runAndCapture({"pw-dump"}), nullptr, false);
    std::vector<std::string> names;
    if (!dump.is_array()) return {"(no graph)"};
    std::map<std::uint32_t, std::string> nodeNames;
    for (const auto& object : dump)
        if (object.value("type", "") == "PipeWire:Interface:Node" && object.contains("info"))
            nodeNames[object.value("id", 0u)] = object["info"]["props"].value("node.name", "");
    for (const auto& object : dump) {
        if (object.value("type", "") != "PipeWire:Interface:Link" || !object.contains("info")) continue;
        if (object["info"].value("input-node-id", 0u) == nodeId)
            names.push_back(nodeNames[object["info"].value("output-node-id", 0u)]);
    }
    return names;
}

// Our filters and tap sinks are the graph's only nodes named "quorvin-..." that play into a sink.
bool anyOfOurs(const std::vector<std::string>& nodeNames) {
    return std::any_of(nodeNames.begin(), nodeNames.end(), [](const std::string& name) { return name.rfind("quorvin-", 0) == 0; });
}

constexpr const char* kHeadset = "quorvin-test-headset";

// A sink made on a device is that node, not whatever node later holds its id: the speakers
// replaced by a headset that gets their id (a profile switch) before the procedure starts.
TEST_F(PipeWireAudioSystemTest, aProcedureNeverStartsOnASinkThatTookItsDevicesId) {
    const auto output = system->createIOProc(device, [](auto&&...) {});
    ASSERT_TRUE(output.ok());
    const auto headset = quorvin::testing::replaceWithSink(device, kHeadset);
    ASSERT_EQ(headset, device) << "the headset did not get the speakers' id";
    for (int i = 0; i < 200 && system->deviceUID(device).value != kHeadset; ++i) std::this_thread::sleep_for(25ms);
    ASSERT_EQ(system->deviceUID(device).value, kHeadset);

    EXPECT_EQ(system->startDevice(device, output.value), kStatusBadDevice);
    EXPECT_FALSE(anyOfOurs(nodesLinkedInto(headset))) << "the headset receives what was meant for the speakers";
    EXPECT_EQ(system->stopDevice(device, output.value), kStatusBadDevice) << "the speakers went";
    EXPECT_EQ(system->destroyIOProc(device, output.value), kStatusBadObject);
}

// A take-over hosts the output in its capture and reads the cycle the output's device runs, waiting
// for the server's profile with the loop's lock released. The device, or the whole server, may go in
// that moment: a headset unplugged, its sink replaced by one that gets the same id (a Bluetooth
// profile switch), PipeWire stopped or restarted. The start then fails with the bad-device status
// (the session shows it with its own text), the sound goes to no other device, and nothing dangles:
// what the system held of the old graph is never used again.
enum class CycleLoss { speakersRemoved, speakersReplaced, serverKilled, serverRestarted };

std::string lossName(CycleLoss loss) {
    switch (loss) {
    case CycleLoss::speakersRemoved: return "speakersRemoved";
    case CycleLoss::speakersReplaced: return "speakersReplaced";
    case CycleLoss::serverKilled: return "serverKilled";
    case CycleLoss::serverRestarted: return "serverRestarted";
    }
    return "unknown";
}
void PrintTo(CycleLoss loss, std::ostream* os) { *os << lossName(loss); }

class TakeOverLosingItsOutput : public PipeWireAudioSystemTest, public ::testing::WithParamInterface<CycleLoss> {};

TEST_P(TakeOverLosingItsOutput, failsToStartWithTheBadDeviceStatus) {
    std::atomic<int> waits{0};
    std::function<void()> loss;
    std::uint32_t replacement = 0;
    PipeWireAudioSystem::Options options;
    options.whileReadingCycle = [&] {
        if (waits.fetch_add(1) == 0) loss();
    };
    PipeWireAudioSystem hooked(options);
    ASSERT_TRUE(hooked.connected());
    // The calls made here run on the starting thread while its start waits: each reads the graph
    // afresh, so the start finds the loss already known when it wakes.
    switch (GetParam()) {
    case CycleLoss::speakersRemoved:
        loss = [&] {
            const pid_t destroyer = graph.spawn({"pw-cli", "destroy", std::to_string(device)}, "pw-cli-destroy.log");
            for (int i = 0; i < 200 && hooked.deviceIsAlive(device).ok(); ++i) std::this_thread::sleep_for(25ms);
            HeadlessPipeWire::stop(destroyer);
            EXPECT_FALSE(hooked.deviceIsAlive(device).ok()) << "the speakers are still there";
        };
        break;
    case CycleLoss::speakersReplaced:
        loss = [&] {
            replacement = quorvin::testing::replaceWithSink(device, kHeadset);
            for (int i = 0; i < 200 && hooked.deviceUID(device).value != kHeadset; ++i) std::this_thread::sleep_for(25ms);
            EXPECT_EQ(replacement, device) << "the headset did not get the speakers' id";
            EXPECT_EQ(hooked.deviceUID(device).value, kHeadset);
        };
        break;
    case CycleLoss::serverKilled:
        loss = [&] {
            ASSERT_EQ(::kill(graph.serverProcess(), SIGKILL), 0);
            for (int i = 0; i < 200 && hooked.connected(); ++i) std::this_thread::sleep_for(25ms);
            EXPECT_FALSE(hooked.connected());
        };
        break;
    case CycleLoss::serverRestarted:
        loss = [&] {
            graph.stopServer();
            ASSERT_TRUE(graph.startServer());
            for (int i = 0; i < 200 && !hooked.connected(); ++i) std::this_thread::sleep_for(25ms);
            EXPECT_TRUE(hooked.connected());
        };
        break;
    }

    const auto output = hooked.createIOProc(device, [](auto&&...) {});
    ASSERT_TRUE(output.ok());
    ASSERT_EQ(hooked.startDevice(device, output.value), kStatusOK);
    // Only the cycle of a device that runs is read from the server: the tone has it run, once the
    // graph has started the player's links.
    for (int i = 0; i < 200 && hooked.deviceIsRunning(device).value != 1; ++i) std::this_thread::sleep_for(25ms);
    ASSERT_EQ(hooked.deviceIsRunning(device).value, 1u);
    const auto made = makeTapCapture(hooked, source, "6F1C2A51-0000-4000-8000-000000000008", TapMuteBehavior::mutedWhenTapped);
    ASSERT_NE(made.proc, 0u);
    EXPECT_EQ(hooked.startDevice(made.device, made.proc), kStatusBadDevice);
    ASSERT_EQ(waits.load(), 1) << "the start never waited for the cycle";
    if (replacement) {
        EXPECT_FALSE(anyOfOurs(nodesLinkedInto(replacement))) << "the headset receives the processed sound";
    }

    // Whatever is left is released without touching what went: the tap's sink went with the graph
    // or is taken down.
    hooked.stopDevice(made.device, made.proc);
    const Status outputStop = hooked.stopDevice(device, output.value);
    hooked.destroyIOProc(made.device, made.proc);
    const Status outputDestroy = hooked.destroyIOProc(device, output.value);
    if (GetParam() == CycleLoss::speakersRemoved || GetParam() == CycleLoss::speakersReplaced) {
        // The output's device went (another that took its id is not it): its procedure is retired.
        EXPECT_EQ(outputStop, kStatusBadDevice);
        EXPECT_EQ(outputDestroy, kStatusBadObject);
    }
    EXPECT_EQ(hooked.destroyAggregateDevice(made.device), kStatusOK);
    EXPECT_EQ(hooked.destroyProcessTap(made.tap), kStatusOK);
}

INSTANTIATE_TEST_SUITE_P(Losses, TakeOverLosingItsOutput,
                         ::testing::Values(CycleLoss::speakersRemoved, CycleLoss::speakersReplaced, CycleLoss::serverKilled,
                                           CycleLoss::serverRestarted),
                         [](const auto& info) { return lossName(info.param); });

}  // namespace
}  // namespace quorvin::platform::audio
