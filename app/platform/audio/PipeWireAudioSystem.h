#pragma once
// The audio system on PipeWire (libpipewire-0.3, one pw_thread_loop of its own).
//
// How the platform's objects become PipeWire objects:
// - a process object is a "Stream/Output/Audio" node; its pid is its client's server-checked pid;
//   the devices it plays to are the sinks its output ports are linked to;
// - an output device is an "Audio/Sink" node; its UID is node.name; it is built in when the node or
//   its device says device.form-factor "internal" or device.bus "pci"/"platform";
// - a tap that mutes its source is a private null sink named after the tap; while an aggregate
//   reading it runs, the source stream is moved onto it through the "default" metadata
//   (target.object), and moved back when it stops; its monitor ports are the tap's input;
// - a tap that leaves the source audible links the source stream's ports to the reader directly;
// - an aggregate device is a description until an I/O procedure runs on it; then a filter node with
//   input ports (linked from the tap) and output ports (linked to the real sink's playback ports);
//   the graph's quantum stays the graph's: a buffer request neither shortens nor locks it, and the
//   aggregate's buffer size reads back as the block its procedure last ran with;
// - an I/O procedure is the filter's real-time process callback;
// - a capture of a muting tap and the output procedure running on the tap's device make one filter:
//   input ports from the tap's monitor, output ports to the device, the capture's block and then the
//   output's in each cycle, so the processing runs inside the graph's own cycle, after the tap's sink
//   and before the device;
// - releases are confirmed by reading the graph back: our filter and null sink gone (a node that
//   took a freed id meanwhile is another node, not ours still there), and no link
//   left from the source into anything of ours (where the source then plays is the session
//   manager's choice: after a route change that is the new default, not the original sink);
// - a server that goes away (stopped, crashed, restarted) takes our objects with it: their release is
//   confirmed without a graph to read, and the next call connects to the new server, with the
//   connection's back-off while there is none;
// - a call that waits for the graph lets go of the loop meanwhile and looks the graph up again
//   afterwards: a device or server that went in that moment fails the call (a start whose output
//   went answers the bad-device status), and what the old graph held is never touched again;
// - PipeWire gives a removed node's id to the next node it makes, so a node is known by its id
//   together with its serial (and name): a sink that takes a departed sink's id (a headset's other
//   profile) is another device, and a stream that takes a departed source's id another source.

#include "app/platform/audio/AudioSystem.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace quorvin::platform::audio {

class PipeWireAudioSystem final : public AudioSystem {
public:
    struct Options {
        double graphTimeoutSeconds = 3.0;  // how long a change may take to show in the graph
        // Called on the calling thread, with the loop's lock released, when a call is about to wait
        // for the cycle a device runs: what the graph does meanwhile (a device leaving, the server
        // going) is something every such call must survive, and this lets a test make it happen there.
        std::function<void()> whileReadingCycle;
        // Called on the calling thread, with the loop's lock released, when a release has asked the
        // server to remove one of our nodes (a procedure's filter, a muting tap's sink) and is about
        // to wait for the graph to show it gone: the server may give the freed id to another node in
        // that moment, and this lets a test make it happen there. The argument is the node's id.
        std::function<void(std::uint32_t node)> whileReleasingNode;
    };
    PipeWireAudioSystem();
    explicit PipeWireAudioSystem(Options options);
    ~PipeWireAudioSystem() override;
    PipeWireAudioSystem(const PipeWireAudioSystem&) = delete;
    PipeWireAudioSystem& operator=(const PipeWireAudioSystem&) = delete;

    // True once connected to the PipeWire daemon (connecting is retried on each call until then).
    bool connected();

    Read<std::vector<ObjectId>> processObjects() override;
    Read<std::int32_t> processPID(ObjectId process) override;
    Read<std::string> processBundleID(ObjectId process) override;
    Read<std::vector<ObjectId>> processOutputDevices(ObjectId process) override;
    Read<ObjectId> translatePIDToProcessObject(std::int32_t pid) override;

    Read<ObjectId> defaultOutputDevice() override;
    Read<std::string> deviceUID(ObjectId device) override;
    Read<std::string> objectName(ObjectId object) override;
    Read<double> nominalSampleRate(ObjectId device) override;
    Read<std::uint32_t> bufferFrameSize(ObjectId device) override;
    Status setBufferFrameSize(ObjectId device, std::uint32_t frames) override;
    Read<std::uint32_t> transportType(ObjectId device) override;
    Read<std::uint32_t> deviceLatency(ObjectId device, Scope scope) override;
    Read<std::uint32_t> safetyOffset(ObjectId device, Scope scope) override;
    Read<std::uint32_t> deviceIsAlive(ObjectId device) override;
    Read<std::uint32_t> deviceIsRunning(ObjectId device) override;
    Read<std::vector<ObjectId>> deviceStreams(ObjectId device, Scope scope) override;
    Read<StreamFormat> streamVirtualFormat(ObjectId stream) override;
    Read<std::uint32_t> streamDirection(ObjectId stream) override;

    Read<ObjectId> createProcessTap(const TapDescription& description) override;
    Read<TapDescription> tapDescription(ObjectId tap) override;
    Read<StreamFormat> tapFormat(ObjectId tap) override;
    Status destroyProcessTap(ObjectId tap) override;

    Read<ObjectId> createAggregateDevice(const AggregateDescription& description) override;
    Status destroyAggregateDevice(ObjectId device) override;

    Read<IOProcId> createIOProc(ObjectId device, IOBlock block) override;
    Status startDevice(ObjectId device, IOProcId proc) override;
    Status stopDevice(ObjectId device, IOProcId proc) override;
    Status destroyIOProc(ObjectId device, IOProcId proc) override;

    std::optional<std::uint64_t> processStartTime(std::int32_t pid) override;
    bool processExists(std::int32_t pid) override;
    std::optional<std::string> processIdentity(std::int32_t pid) override;
    std::optional<std::int32_t> parentProcess(std::int32_t pid) override;
    std::int32_t ownPID() override;

    // The graph node that stands for one of our objects (a tap's null sink, a running aggregate's
    // filter), for diagnostics and tests; 0 when there is none.
    std::uint32_t graphNodeOf(ObjectId object);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace quorvin::platform::audio
