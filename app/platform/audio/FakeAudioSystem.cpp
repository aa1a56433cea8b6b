/*
 * Plays an audio system from memory: processes, devices, taps, aggregates and IO procs live in
 * maps, and the queries answer from them. The audio object calls go through injected first, which
 * logs the call and may return a prepared failure before any state is touched; the process lookups
 * by pid near the end skip that step. A capture path runs from a tap, to an aggregate whose
 * description names it, to an IO proc created and started on that aggregate. Nothing runs by
 * itself: runCycles calls the started blocks on the caller's thread and moves the simulated host
 * time on. Removing an object leaves the ones that refer to it in place, so callers can meet stale
 * references.
 */
#include "app/platform/audio/FakeAudioSystem.h"

#include <algorithm>

namespace quorvin::platform::audio {
namespace {
// A stream id carries its own meaning, so no table of streams is needed: the tag bit, the device
// id shifted by 4, bit 3 for output and the index in the low three bits. Output stream 0 of device
// 5 is 0x40000058. streamVirtualFormat and streamDirection take the id apart again, so the layout
// must change in all of them together. Device ids must stay below 2^26 to keep clear of the tag
// bit.
constexpr ObjectId kStreamBase = 0x40000000;
ObjectId streamId(ObjectId device, bool output, std::uint32_t index) {
    return kStreamBase | (device << 4) | (output ? 8u : 0u) | (index & 7u);
}
}  // namespace

FakeAudioSystem::FakeAudioSystem() = default;

FakeAudioSystem::Device FakeAudioSystem::makeDevice(ObjectId id, std::string uid, double rate, std::uint32_t transport) {
    Device device;
    device.id = id;
    // The name is built from uid before the next line moves uid away.
    device.name = uid + " device";
    device.uid = std::move(uid);
    device.rate = rate;
    device.transport = transport;
    return device;
}

FakeAudioSystem::Process FakeAudioSystem::makeProcess(ObjectId id, std::int32_t pid, std::string bundleID,
                                                      std::vector<ObjectId> devices, std::optional<std::uint64_t> startTime) {
    Process process;
    process.id = id;
    process.pid = pid;
    // Copied before bundleID is moved from. The identity starts out equal to the bundle ID but is
    // a separate field, which processIdentity reports.
    process.identity = bundleID;
    process.bundleID = std::move(bundleID);
    process.devices = std::move(devices);
    process.startTime = startTime;
    return process;
}

// Adding a process under an id already in use replaces the earlier entry.
void FakeAudioSystem::addProcess(Process process) { m_processes[process.id] = std::move(process); }
// Points at the stored entry itself, so changes made through it show in later queries; null when
// the id is unknown.
FakeAudioSystem::Process* FakeAudioSystem::process(ObjectId id) {
    const auto it = m_processes.find(id);
    return it == m_processes.end() ? nullptr : &it->second;
}
void FakeAudioSystem::removeProcess(ObjectId id) { m_processes.erase(id); }
void FakeAudioSystem::addDevice(Device device) { m_devices[device.id] = std::move(device); }
FakeAudioSystem::Device* FakeAudioSystem::device(ObjectId id) {
    const auto it = m_devices.find(id);
    return it == m_devices.end() ? nullptr : &it->second;
}
// Aggregates and IO procs that refer to the device stay. stopDevice and destroyIOProc still do
// their work on such a proc, then report that the device is gone.
void FakeAudioSystem::removeDevice(ObjectId id) { m_devices.erase(id); }

// A new setting for an operation replaces the earlier one. With times 2, the next two calls of
// that operation return the status and the third goes through.
void FakeAudioSystem::failNext(const std::string& operation, Status status, int times) {
    m_failures[operation] = {status, times};
}
// A count of -1 is not run down by injected, so the failure lasts until this is called with
// kStatusOK or failNext replaces it.
void FakeAudioSystem::failAlways(const std::string& operation, Status status) {
    if (status == kStatusOK)
        m_failures.erase(operation);
    else
        m_failures[operation] = {status, -1};
}

// Logs the call before looking for a failure, so calls holds failed attempts too. Callers test the
// result as a condition, which relies on kStatusOK being zero.
Status FakeAudioSystem::injected(const std::string& operation) {
    calls.push_back(operation);
    const auto it = m_failures.find(operation);
    if (it == m_failures.end()) return kStatusOK;
    // Copied out because the erase below destroys the entry it comes from.
    const Status status = it->second.first;
    if (it->second.second > 0 && --it->second.second == 0) m_failures.erase(it);
    return status;
}

// Searches plain devices; the UID of an aggregate is not found here.
std::optional<ObjectId> FakeAudioSystem::deviceWithUID(const std::string& uid) const {
    for (const auto& [id, device] : m_devices)
        if (device.uid == uid) return id;
    return std::nullopt;
}

// An explicit output format wins over the one made from the device's rate.
StreamFormat FakeAudioSystem::outputFormatOf(const Device& device) const {
    return device.outputFormat.value_or(stereoFloatFormat(device.rate));
}

std::optional<StreamFormat> FakeAudioSystem::aggregateFormat(const Aggregate& aggregate, bool output) {
    if (output) {
        // The output side takes the format of the master device, or of the first subdevice when no
        // master is named. There is no format when neither is named or the device has been
        // removed.
        std::optional<std::string> uid = aggregate.description.masterUID;
        if (!uid && !aggregate.description.subdeviceUIDs.empty()) uid = aggregate.description.subdeviceUIDs.front();
        if (!uid) return std::nullopt;
        const auto id = deviceWithUID(*uid);
        if (!id) return std::nullopt;
        // Indexing a map with a missing key would add an empty device; the id was found just
        // above, so that cannot happen here.
        return outputFormatOf(m_devices[*id]);
    }
    if (aggregate.description.taps.empty()) return std::nullopt;
    if (aggregateInputFormatOverride) return aggregateInputFormatOverride;
    // The description names its taps by uuid, so the first one is matched against the live taps.
    // tapFormat is the public query: it is logged and can be made to fail, and then the input has
    // no format.
    for (const auto& [id, tap] : m_taps) {
        if (tap.description.uuid != aggregate.description.taps.front().uuid) continue;
        const auto format = tapFormat(id);
        if (format.ok()) return format.value;
    }
    return std::nullopt;
}

Read<std::vector<ObjectId>> FakeAudioSystem::processObjects() {
    if (const auto s = injected("processObjects")) return Read<std::vector<ObjectId>>::failure(s);
    std::vector<ObjectId> ids;
    for (const auto& [id, process] : m_processes) ids.push_back(id);
    return {kStatusOK, ids};
}

Read<std::int32_t> FakeAudioSystem::processPID(ObjectId id) {
    if (const auto s = injected("processPID")) return Read<std::int32_t>::failure(s);
    const auto* p = process(id);
    if (!p) return Read<std::int32_t>::failure(kStatusBadObject);
    return {kStatusOK, p->pid};
}

Read<std::string> FakeAudioSystem::processBundleID(ObjectId id) {
    if (const auto s = injected("processBundleID")) return Read<std::string>::failure(s);
    const auto* p = process(id);
    if (!p) return Read<std::string>::failure(kStatusBadObject);
    return {kStatusOK, p->bundleID};
}

Read<std::vector<ObjectId>> FakeAudioSystem::processOutputDevices(ObjectId id) {
    if (const auto s = injected("processOutputDevices")) return Read<std::vector<ObjectId>>::failure(s);
    const auto* p = process(id);
    if (!p) return Read<std::vector<ObjectId>>::failure(kStatusBadObject);
    return {kStatusOK, p->devices};
}

Read<ObjectId> FakeAudioSystem::translatePIDToProcessObject(std::int32_t pid) {
    if (const auto s = injected("translatePIDToProcessObject")) return Read<ObjectId>::failure(s);
    for (const auto& [id, p] : m_processes)
        if (p.pid == pid) return {kStatusOK, id};
    // An unknown pid is a success with object id 0, not an error, so callers must check the value
    // as well as the status.
    return {kStatusOK, 0};
}

Read<ObjectId> FakeAudioSystem::defaultOutputDevice() {
    if (const auto s = injected("defaultOutputDevice")) return Read<ObjectId>::failure(s);
    // With no default output set, the query fails instead of returning an id of 0.
    if (!m_defaultOutput) return Read<ObjectId>::failure(kStatusUnknownProperty);
    return {kStatusOK, *m_defaultOutput};
}

Read<std::string> FakeAudioSystem::deviceUID(ObjectId id) {
    if (const auto s = injected("deviceUID")) return Read<std::string>::failure(s);
    if (const auto* d = device(id)) return {kStatusOK, d->uid};
    if (const auto it = m_aggregates.find(id); it != m_aggregates.end()) return {kStatusOK, it->second.description.uid};
    return Read<std::string>::failure(kStatusBadObject);
}

Read<std::string> FakeAudioSystem::objectName(ObjectId id) {
    if (const auto s = injected("objectName")) return Read<std::string>::failure(s);
    if (const auto* d = device(id)) return {kStatusOK, d->name};
    if (const auto it = m_aggregates.find(id); it != m_aggregates.end()) return {kStatusOK, it->second.description.name};
    return Read<std::string>::failure(kStatusBadObject);
}

Read<double> FakeAudioSystem::nominalSampleRate(ObjectId id) {
    if (const auto s = injected("nominalSampleRate")) return Read<double>::failure(s);
    if (const auto* d = device(id)) return {kStatusOK, d->rate};
    if (const auto it = m_aggregates.find(id); it != m_aggregates.end()) {
        const auto format = aggregateFormat(it->second, true);
        const auto input = aggregateFormat(it->second, false);
        // The output side decides the rate when it has one, otherwise the input side does. An
        // aggregate with neither, such as one whose tap was destroyed and which has no output
        // device, reads 0.0 with kStatusOK.
        return {kStatusOK, format ? format->sampleRate : input ? input->sampleRate : 0.0};
    }
    return Read<double>::failure(kStatusBadObject);
}

Read<std::uint32_t> FakeAudioSystem::bufferFrameSize(ObjectId id) {
    if (const auto s = injected("bufferFrameSize")) return Read<std::uint32_t>::failure(s);
    if (const auto* d = device(id)) return {kStatusOK, d->bufferFrames};
    if (const auto it = m_aggregates.find(id); it != m_aggregates.end()) return {kStatusOK, it->second.bufferFrames};
    return Read<std::uint32_t>::failure(kStatusBadObject);
}

// On an aggregate the new size also reaches the master device, but just when that device has
// bufferFollowsAggregate set. Otherwise the two sizes differ afterwards: setting an aggregate to
// 256 leaves a 512-frame master at 512.
Status FakeAudioSystem::setBufferFrameSize(ObjectId id, std::uint32_t frames) {
    if (const auto s = injected("setBufferFrameSize")) return s;
    if (auto* d = device(id)) {
        d->bufferFrames = frames;
        return kStatusOK;
    }
    const auto it = m_aggregates.find(id);
    if (it == m_aggregates.end()) return kStatusBadObject;
    it->second.bufferFrames = frames;
    if (it->second.description.masterUID)
        if (const auto master = deviceWithUID(*it->second.description.masterUID))
            if (m_devices[*master].bufferFollowsAggregate) m_devices[*master].bufferFrames = frames;
    return kStatusOK;
}

Read<std::uint32_t> FakeAudioSystem::transportType(ObjectId id) {
    if (const auto s = injected("transportType")) return Read<std::uint32_t>::failure(s);
    if (const auto* d = device(id)) return {kStatusOK, d->transport};
    // Aggregates have no transport field of their own; this is the four-character code Core Audio
    // uses for aggregate devices.
    if (m_aggregates.count(id)) return {kStatusOK, fourCharCode("grup")};
    return Read<std::uint32_t>::failure(kStatusBadObject);
}

Read<std::uint32_t> FakeAudioSystem::deviceLatency(ObjectId id, Scope scope) {
    if (const auto s = injected("deviceLatency")) return Read<std::uint32_t>::failure(s);
    // Latency exists where the device has a stream in that scope. The nested query adds its own
    // entry to calls, and an injected deviceStreams failure or an unknown id comes out here as
    // kStatusUnknownProperty.
    const auto streams = deviceStreams(id, scope);
    if (!streams.ok() || streams.value.empty()) return Read<std::uint32_t>::failure(kStatusUnknownProperty);
    return {kStatusOK, scope == Scope::output ? 24u : 12u};
}

Read<std::uint32_t> FakeAudioSystem::safetyOffset(ObjectId id, Scope scope) {
    if (const auto s = injected("safetyOffset")) return Read<std::uint32_t>::failure(s);
    // Depends on deviceStreams in the same way as deviceLatency, with one offset for both
    // directions.
    const auto streams = deviceStreams(id, scope);
    if (!streams.ok() || streams.value.empty()) return Read<std::uint32_t>::failure(kStatusUnknownProperty);
    return {kStatusOK, 8u};
}

Read<std::uint32_t> FakeAudioSystem::deviceIsAlive(ObjectId id) {
    if (const auto s = injected("deviceIsAlive")) return Read<std::uint32_t>::failure(s);
    if (device(id) || m_aggregates.count(id)) return {kStatusOK, 1};
    return Read<std::uint32_t>::failure(kStatusBadObject);
}

// A device runs while at least one IO proc on it is started; there is no running flag on the
// device itself.
Read<std::uint32_t> FakeAudioSystem::deviceIsRunning(ObjectId id) {
    if (const auto s = injected("deviceIsRunning")) return Read<std::uint32_t>::failure(s);
    if (!device(id) && !m_aggregates.count(id)) return Read<std::uint32_t>::failure(kStatusBadObject);
    for (const auto& [pid, proc] : m_procs)
        if (proc.device == id && proc.running) return {kStatusOK, 1};
    return {kStatusOK, 0};
}

Read<std::vector<ObjectId>> FakeAudioSystem::deviceStreams(ObjectId id, Scope scope) {
    if (const auto s = injected("deviceStreams")) return Read<std::vector<ObjectId>>::failure(s);
    std::uint32_t inputs = 0;
    std::uint32_t outputs = 0;
    if (const auto* d = device(id)) {
        inputs = d->inputStreams;
        outputs = d->outputStreams;
    } else if (const auto it = m_aggregates.find(id); it != m_aggregates.end()) {
        // An aggregate has at most one stream each way: an input when its description lists taps,
        // however many, and an output when it names a master or a subdevice. The description alone
        // decides, so the output stream stays listed after the device behind it is removed.
        inputs = it->second.description.taps.empty() ? 0 : 1;
        outputs = (it->second.description.masterUID || !it->second.description.subdeviceUIDs.empty()) ? 1 : 0;
    } else {
        return Read<std::vector<ObjectId>>::failure(kStatusBadObject);
    }
    std::vector<ObjectId> streams;
    // A scope that is neither input nor output gets both kinds, inputs first.
    if (scope != Scope::output)
        for (std::uint32_t i = 0; i < inputs; ++i) streams.push_back(streamId(id, false, i));
    if (scope != Scope::input)
        for (std::uint32_t i = 0; i < outputs; ++i) streams.push_back(streamId(id, true, i));
    return {kStatusOK, streams};
}

Read<StreamFormat> FakeAudioSystem::streamVirtualFormat(ObjectId stream) {
    if (const auto s = injected("streamVirtualFormat")) return Read<StreamFormat>::failure(s);
    // Undoes streamId: 0x40000058 without the tag bit is 0x58, and shifted right by 4 that gives
    // device 5, with bit 3 marking output.
    const ObjectId id = (stream & ~kStreamBase) >> 4;
    const bool output = (stream & 8u) != 0;
    // A plain device answers with its output format for its input streams as well.
    if (const auto* d = device(id)) return {kStatusOK, outputFormatOf(*d)};
    const auto it = m_aggregates.find(id);
    if (it == m_aggregates.end()) return Read<StreamFormat>::failure(kStatusBadObject);
    if (!output && it->second.description.masterUID == std::nullopt && it->second.description.subdeviceUIDs.empty()) {
        // An aggregate without an output device refuses its first input format reads, as if not
        // yet running. With captureFormatUnreadableReads at 2, reads one and two fail and the
        // third goes on. The count is kept per aggregate and includes the failed reads.
        if (m_captureReads[id]++ < captureFormatUnreadableReads) return Read<StreamFormat>::failure(kStatusNotRunning);
    }
    const auto format = aggregateFormat(it->second, output);
    if (!format) return Read<StreamFormat>::failure(kStatusBadObject);
    return {kStatusOK, *format};
}

// Reads the direction from the id alone, so it also answers for a stream whose device is gone.
Read<std::uint32_t> FakeAudioSystem::streamDirection(ObjectId stream) {
    if (const auto s = injected("streamDirection")) return Read<std::uint32_t>::failure(s);
    return {kStatusOK, (stream & 8u) ? kStreamDirectionOutput : kStreamDirectionInput};
}

Read<ObjectId> FakeAudioSystem::createProcessTap(const TapDescription& description) {
    if (const auto s = injected("createProcessTap")) return Read<ObjectId>::failure(s);
    // One unknown process refuses the whole tap, before an id is used up.
    for (const auto process : description.processes)
        if (!m_processes.count(process)) return Read<ObjectId>::failure(kStatusBadObject);
    // Taps and aggregates draw from the same counter, so their ids do not collide with each other.
    const ObjectId id = m_nextObject++;
    m_taps[id] = Tap{id, description};
    return {kStatusOK, id};
}

Read<TapDescription> FakeAudioSystem::tapDescription(ObjectId tap) {
    if (const auto s = injected("tapDescription")) return Read<TapDescription>::failure(s);
    const auto it = m_taps.find(tap);
    if (it == m_taps.end()) return Read<TapDescription>::failure(kStatusBadObject);
    return {kStatusOK, it->second.description};
}

Read<StreamFormat> FakeAudioSystem::tapFormat(ObjectId tap) {
    if (const auto s = injected("tapFormat")) return Read<StreamFormat>::failure(s);
    const auto it = m_taps.find(tap);
    if (it == m_taps.end()) return Read<StreamFormat>::failure(kStatusBadObject);
    // The override comes first, then the format of the device the tap is tied to. A tap without a
    // device, or whose device has been removed, falls back to 48 kHz stereo.
    if (tapFormatOverride) return {kStatusOK, *tapFormatOverride};
    if (it->second.description.deviceUID)
        if (const auto device = deviceWithUID(*it->second.description.deviceUID))
            return {kStatusOK, outputFormatOf(m_devices[*device])};
    return {kStatusOK, stereoFloatFormat(48000)};
}

// An aggregate that lists the tap keeps its description, but its input format can then no longer
// be found through the tap. Destroying the same tap twice gives kStatusBadObject.
Status FakeAudioSystem::destroyProcessTap(ObjectId tap) {
    if (const auto s = injected("destroyProcessTap")) return s;
    return m_taps.erase(tap) ? kStatusOK : kStatusBadObject;
}

Read<ObjectId> FakeAudioSystem::createAggregateDevice(const AggregateDescription& description) {
    if (const auto s = injected("createAggregateDevice")) return Read<ObjectId>::failure(s);
    const ObjectId id = m_nextObject++;
    Aggregate aggregate{id, description, 512};
    // The aggregate starts with the master's buffer size, or 512 frames without a master. This is
    // a copy made at creation, so a later change on the master does not reach it. A master UID
    // that matches no device is not refused.
    if (description.masterUID)
        if (const auto master = deviceWithUID(*description.masterUID)) aggregate.bufferFrames = m_devices[*master].bufferFrames;
    m_aggregates[id] = aggregate;
    return {kStatusOK, id};
}

// IO procs on the aggregate are not removed with it; they can still be stopped and destroyed by
// their own ids.
Status FakeAudioSystem::destroyAggregateDevice(ObjectId id) {
    if (const auto s = injected("destroyAggregateDevice")) return s;
    return m_aggregates.erase(id) ? kStatusOK : kStatusBadObject;
}

Read<IOProcId> FakeAudioSystem::createIOProc(ObjectId device, IOBlock block) {
    if (const auto s = injected("createIOProc")) return Read<IOProcId>::failure(s);
    // The parameter hides the method of the same name, hence this->.
    if (!this->device(device) && !m_aggregates.count(device)) return Read<IOProcId>::failure(kStatusBadDevice);
    const IOProcId id = m_nextProc++;
    // The block is shared so that runCycles and m_keptBlocks can hold it beyond the life of the
    // proc. A new proc does not run until startDevice.
    m_procs[id] = Proc{id, device, std::make_shared<IOBlock>(std::move(block)), false};
    return {kStatusOK, id};
}

Status FakeAudioSystem::startDevice(ObjectId device, IOProcId proc) {
    if (const auto s = injected("startDevice")) return s;
    const auto it = m_procs.find(proc);
    // The proc must belong to the device named in the call; a valid proc id with another device is
    // refused.
    if (it == m_procs.end() || it->second.device != device) return kStatusBadObject;
    it->second.running = true;
    return kStatusOK;
}

Status FakeAudioSystem::stopDevice(ObjectId device, IOProcId proc) {
    if (const auto s = injected("stopDevice")) return s;
    const auto it = m_procs.find(proc);
    if (it == m_procs.end() || it->second.device != device) return kStatusBadObject;
    // Cleared before the device is checked, so a proc on a vanished device is stopped even though
    // the call returns kStatusBadDevice.
    it->second.running = false;
    if (!this->device(device) && !m_aggregates.count(device)) return kStatusBadDevice;
    return kStatusOK;
}

Status FakeAudioSystem::destroyIOProc(ObjectId device, IOProcId proc) {
    if (const auto s = injected("destroyIOProc")) return s;
    const auto it = m_procs.find(proc);
    if (it == m_procs.end() || it->second.device != device) return kStatusBadObject;
    // Holding the block also keeps whatever it captured alive after its proc is gone.
    if (keepBlocksAfterDestroy) m_keptBlocks.push_back(it->second.block);
    m_procs.erase(it);
    // The proc is already erased at this point; the status reports the missing device, not a proc
    // left behind.
    if (!this->device(device) && !m_aggregates.count(device)) return kStatusBadObject;
    return kStatusOK;
}

std::optional<std::uint64_t> FakeAudioSystem::processStartTime(std::int32_t pid) {
    // A process marked as not existing has no start time, even if its entry still holds one.
    for (const auto& [id, p] : m_processes)
        if (p.pid == pid && p.exists) return p.startTime;
    return std::nullopt;
}

bool FakeAudioSystem::processExists(std::int32_t pid) {
    for (const auto& [id, p] : m_processes)
        if (p.pid == pid) return p.exists;
    return false;
}

// Unlike processStartTime, this answers for an entry whose exists flag is false too.
std::optional<std::string> FakeAudioSystem::processIdentity(std::int32_t pid) {
    for (const auto& [id, p] : m_processes)
        if (p.pid == pid) return p.identity;
    return std::nullopt;
}

std::optional<std::int32_t> FakeAudioSystem::parentProcess(std::int32_t pid) {
    for (const auto& [id, p] : m_processes)
        if (p.pid == pid) return p.parent;
    return std::nullopt;
}

// Each cycle calls every block running on the device once, with fresh input. sample receives a
// frame number and a channel, 0 for left and 1 for right; without it the input is silence.
// lastOutputLeft ends up with the left channel of the last block called, and is left alone when
// none ran.
void FakeAudioSystem::runCycles(ObjectId device, int cycles, std::uint32_t frames,
                                const std::function<float(std::uint64_t, int)>& sample,
                                std::vector<float>* lastOutputLeft) {
    std::vector<float> inLeft(frames), inRight(frames), outLeft(frames), outRight(frames);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // The running blocks are gathered before any is called, because a block may create, stop
        // or destroy procs and so change m_procs. One stopped by an earlier block is still called
        // in this cycle.
        std::vector<std::shared_ptr<IOBlock>> blocks;
        std::vector<IOProcId> ids;
        for (const auto& [id, proc] : m_procs)
            if (proc.device == device && proc.running) {
                blocks.push_back(proc.block);
                ids.push_back(id);
            }
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            // Frame numbers are kept per proc and carry on across calls: after two cycles of 512
            // frames the next call begins at 1024.
            auto& counter = m_frameCounters[ids[b]];
            for (std::uint32_t i = 0; i < frames; ++i) {
                inLeft[i] = sample ? sample(counter + i, 0) : 0.0f;
                inRight[i] = sample ? sample(counter + i, 1) : 0.0f;
            }
            counter += frames;
            std::fill(outLeft.begin(), outLeft.end(), 0.5f);  // stale data the block must overwrite
            std::fill(outRight.begin(), outRight.end(), 0.5f);
            AudioBufferList input;
            input.numberBuffers = 2;
            // Planar stereo: one channel in each buffer, four bytes to a float sample.
            input.buffers[0] = {1, frames * 4, inLeft.data()};
            input.buffers[1] = {1, frames * 4, inRight.data()};
            AudioBufferList output;
            output.numberBuffers = 2;
            output.buffers[0] = {1, frames * 4, outLeft.data()};
            output.buffers[1] = {1, frames * 4, outRight.data()};
            const AudioTimeStamp now{m_hostTime, kTimeStampHostTimeValid};
            // The output is stamped 2 ms after the current time, so a block sees different
            // instants for input and output.
            const AudioTimeStamp later{m_hostTime + 2'000'000, kTimeStampHostTimeValid};
            (*blocks[b])(now, &input, &now, &output, &later);
            if (lastOutputLeft) *lastOutputLeft = outLeft;
        }
        // Time moves even when no block ran, at 48000 frames a second whatever the device's rate.
        // 480 frames add 10,000,000 ns; 512 add 10,666,666, with the fraction dropped.
        m_hostTime += std::uint64_t(double(frames) * 1e9 / 48000.0);
    }
}

}  // namespace quorvin::platform::audio
