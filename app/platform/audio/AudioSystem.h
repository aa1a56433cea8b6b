#pragma once
// The audio system as the sound sessions see it: processes that play sound, output devices, taps
// that intercept a process's sound, private aggregate devices that read taps and drive an output,
// and I/O procedures whose blocks run once per real-time cycle. Every call is synchronous and made
// from the main thread; the blocks run on the system's real-time thread.
//
// PipeWireAudioSystem is the real implementation, FakeAudioSystem the deterministic one for tests.

#include "app/platform/audio/AudioTypes.h"

#include <memory>

namespace quorvin::platform::audio {

class AudioSystem {
public:
    virtual ~AudioSystem() = default;

    // Processes that play sound ("process objects").
    virtual Read<std::vector<ObjectId>> processObjects() = 0;
    virtual Read<std::int32_t> processPID(ObjectId process) = 0;
    virtual Read<std::string> processBundleID(ObjectId process) = 0;
    virtual Read<std::vector<ObjectId>> processOutputDevices(ObjectId process) = 0;
    virtual Read<ObjectId> translatePIDToProcessObject(std::int32_t pid) = 0;  // 0 when none

    // Devices.
    virtual Read<ObjectId> defaultOutputDevice() = 0;
    virtual Read<std::string> deviceUID(ObjectId device) = 0;
    virtual Read<std::string> objectName(ObjectId object) = 0;
    virtual Read<double> nominalSampleRate(ObjectId device) = 0;
    virtual Read<std::uint32_t> bufferFrameSize(ObjectId device) = 0;
    virtual Status setBufferFrameSize(ObjectId device, std::uint32_t frames) = 0;
    virtual Read<std::uint32_t> transportType(ObjectId device) = 0;
    virtual Read<std::uint32_t> deviceLatency(ObjectId device, Scope scope) = 0;
    virtual Read<std::uint32_t> safetyOffset(ObjectId device, Scope scope) = 0;
    virtual Read<std::uint32_t> deviceIsAlive(ObjectId device) = 0;
    virtual Read<std::uint32_t> deviceIsRunning(ObjectId device) = 0;
    virtual Read<std::vector<ObjectId>> deviceStreams(ObjectId device, Scope scope) = 0;
    virtual Read<StreamFormat> streamVirtualFormat(ObjectId stream) = 0;
    virtual Read<std::uint32_t> streamDirection(ObjectId stream) = 0;

    // Taps.
    virtual Read<ObjectId> createProcessTap(const TapDescription& description) = 0;
    virtual Read<TapDescription> tapDescription(ObjectId tap) = 0;
    virtual Read<StreamFormat> tapFormat(ObjectId tap) = 0;
    // Destroys the tap; a muted source is put back on its own output first. Status 0 only when
    // the graph read back shows the source released.
    virtual Status destroyProcessTap(ObjectId tap) = 0;

    // Private aggregate devices.
    virtual Read<ObjectId> createAggregateDevice(const AggregateDescription& description) = 0;
    virtual Status destroyAggregateDevice(ObjectId device) = 0;

    // I/O procedures. The system keeps its own copy of the block until the procedure is destroyed
    // and no cycle can run it any more; then it drops that copy.
    virtual Read<IOProcId> createIOProc(ObjectId device, IOBlock block) = 0;
    virtual Status startDevice(ObjectId device, IOProcId proc) = 0;
    virtual Status stopDevice(ObjectId device, IOProcId proc) = 0;
    virtual Status destroyIOProc(ObjectId device, IOProcId proc) = 0;

    // Process information (the operating system's, not the audio graph's).
    // Start of the process in microseconds since 1970; none when it cannot be read.
    virtual std::optional<std::uint64_t> processStartTime(std::int32_t pid) = 0;
    // The signal-0 probe: false only when no such process exists.
    virtual bool processExists(std::int32_t pid) = 0;
    // Application identity: flatpak/snap id, else desktop id of the user scope, else executable name.
    virtual std::optional<std::string> processIdentity(std::int32_t pid) = 0;
    virtual std::optional<std::int32_t> parentProcess(std::int32_t pid) = 0;
    virtual std::int32_t ownPID() = 0;
};

// The process-wide PipeWire audio system, connected on first use.
std::shared_ptr<AudioSystem> defaultAudioSystem();

}  // namespace quorvin::platform::audio
