#pragma once
// A deterministic audio system for tests: processes, devices and their formats are set by the test,
// every call can be made to fail with a chosen status, and I/O cycles run only when the test asks,
// on the test's thread, with the samples the test supplies.

#include "app/platform/audio/AudioSystem.h"

#include <map>
#include <set>

namespace quorvin::platform::audio {

class FakeAudioSystem final : public AudioSystem {
public:
    struct Process {
        ObjectId id = 0;
        std::int32_t pid = 0;
        std::string bundleID;
        std::vector<ObjectId> devices;
        std::optional<std::uint64_t> startTime;
        bool exists = true;
        std::optional<std::int32_t> parent;
        std::optional<std::string> identity;
    };
    struct Device {
        ObjectId id = 0;
        std::string uid;
        std::string name;
        double rate = 48000;
        std::uint32_t bufferFrames = 512;
        std::uint32_t transport = kTransportBuiltIn;
        std::uint32_t outputStreams = 1;
        std::uint32_t inputStreams = 0;
        std::optional<StreamFormat> outputFormat;  // default: planar stereo Float32 at `rate`
        bool bufferFollowsAggregate = false;       // an aggregate's buffer request reaches this device
    };
    struct Tap {
        ObjectId id = 0;
        TapDescription description;
    };
    struct Aggregate {
        ObjectId id = 0;
        AggregateDescription description;
        std::uint32_t bufferFrames = 0;
    };
    struct Proc {
        IOProcId id = 0;
        ObjectId device = 0;
        std::shared_ptr<IOBlock> block;
        bool running = false;
    };

    FakeAudioSystem();

    static Device makeDevice(ObjectId id, std::string uid, double rate = 48000, std::uint32_t transport = kTransportBuiltIn);
    static Process makeProcess(ObjectId id, std::int32_t pid, std::string bundleID, std::vector<ObjectId> devices,
                               std::optional<std::uint64_t> startTime);

    // --- the test's side ---
    void addProcess(Process process);
    Process* process(ObjectId id);
    void removeProcess(ObjectId id);
    void addDevice(Device device);
    Device* device(ObjectId id);
    void removeDevice(ObjectId id);
    void setDefaultOutput(std::optional<ObjectId> device) { m_defaultOutput = device; }
    // The next calls of an operation (its method name) answer this status.
    void failNext(const std::string& operation, Status status, int times = 1);
    // Every call of an operation answers this status until cleared with 0.
    void failAlways(const std::string& operation, Status status);
    // Taps report this format instead of the tap device's output format.
    std::optional<StreamFormat> tapFormatOverride;
    // Aggregate input streams report this format instead of the tap format.
    std::optional<StreamFormat> aggregateInputFormatOverride;
    // The input stream of a tap-only aggregate cannot be read for this many reads after creation.
    int captureFormatUnreadableReads = 0;
    // The system keeps the blocks of destroyed procedures (a release that never happens).
    bool keepBlocksAfterDestroy = false;
    // Runs `cycles` I/O cycles of every running procedure on the device; input and output are
    // planar stereo of `frames` frames; `sample(frame, channel)` fills the input.
    void runCycles(ObjectId device, int cycles, std::uint32_t frames,
                   const std::function<float(std::uint64_t frame, int channel)>& sample,
                   std::vector<float>* lastOutputLeft = nullptr);
    void releaseKeptBlocks() { m_keptBlocks.clear(); }

    const std::map<ObjectId, Tap>& taps() const { return m_taps; }
    const std::map<ObjectId, Aggregate>& aggregates() const { return m_aggregates; }
    const std::map<IOProcId, Proc>& procs() const { return m_procs; }
    std::size_t keptBlocks() const { return m_keptBlocks.size(); }
    std::vector<std::string> calls;  // every operation in order, for tests that check tear-down order

    // --- AudioSystem ---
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
    std::int32_t ownPID() override { return m_ownPID; }
    void setOwnPID(std::int32_t pid) { m_ownPID = pid; }

private:
    Status injected(const std::string& operation);
    std::optional<ObjectId> deviceWithUID(const std::string& uid) const;
    StreamFormat outputFormatOf(const Device& device) const;
    std::optional<StreamFormat> aggregateFormat(const Aggregate& aggregate, bool output);

    std::map<ObjectId, Process> m_processes;
    std::map<ObjectId, Device> m_devices;
    std::map<ObjectId, Tap> m_taps;
    std::map<ObjectId, Aggregate> m_aggregates;
    std::map<IOProcId, Proc> m_procs;
    std::map<ObjectId, int> m_captureReads;
    std::vector<std::shared_ptr<IOBlock>> m_keptBlocks;
    std::map<std::string, std::pair<Status, int>> m_failures;  // times < 0: always
    std::optional<ObjectId> m_defaultOutput;
    ObjectId m_nextObject = 5000;
    IOProcId m_nextProc = 1;
    std::int32_t m_ownPID = 1;
    std::uint64_t m_hostTime = 1'000'000'000;
    std::map<IOProcId, std::uint64_t> m_frameCounters;
};

}  // namespace quorvin::platform::audio
