/*
 * Ties a connection to one source, process object and output device by asking the audio system
 * again and comparing the answers. validate assembles a binding from a connection's request and
 * then puts it through verifySourceIdentity, the check that the session repeats when it
 * reconnects. A mismatch becomes a LabError, so a caller that gets a Source back holds one whose
 * process object was just looked up.
 */
#include "app/sound/AudioAdmissionBinding.h"

#include "app/sound/AudioInspection.h"
#include "app/sound/AudioSystemPropertySource.h"
#include "app/sound/LabError.h"

#include <cmath>

namespace quorvin::sound {

using namespace platform::audio;

AudioAdmissionBinding AudioAdmissionBinding::validate(AudioSystem& system, const AudioBindingDiagnosticRequest& request,
                                                      const Source& source) {
    // Two absent start times compare equal here; verifySourceIdentity rejects them below.
    if (request.sourcePID != source.pid || request.sourceStartTime != source.startTime) throw LabError("音源身份已变化");
    AudioAdmissionBinding binding;
    binding.outputFormat = singleStreamFormat(system, request.targetOutput, Scope::output);
    const auto tapFormat = system.tapFormat(request.tap);
    if (!tapFormat.ok()) throw osStatusError("读取音频属性", tapFormat.status);
    binding.source = source;
    binding.output = request.targetOutput;
    binding.uid = request.targetUID;
    binding.tapFormat = tapFormat.value;
    if (verifySourceIdentity(system, binding).id != request.sourceObject) throw LabError("音源对象已变化");
    return binding;
}

Source verifySourceIdentity(AudioSystem& system, const AudioAdmissionBinding& binding) {
    const Source& source = binding.source;
    if (!source.startTime || !source.bundleIdentifier || source.bundleIdentifier->empty()) throw LabError(kIdentityChanged);
    if (system.processStartTime(source.pid) != source.startTime) throw LabError(kIdentityChanged);
    const auto object = system.translatePIDToProcessObject(source.pid);
    if (!object.ok()) throw osStatusError("重新核验音源", object.status);
    if (object.value == 0) throw LabError(kRouteChanged);
    const auto pid = system.processPID(object.value);
    const auto bundle = system.processBundleID(object.value);
    if (!pid.ok() || pid.value != source.pid || !bundle.ok() || bundle.value != *source.bundleIdentifier)
        throw LabError(kRouteChanged);
    // Read a second time because the process could end and its pid be reused during the lookups
    // above.
    if (system.processStartTime(source.pid) != source.startTime) throw LabError(kRouteChanged);
    if (!processOutputMatches(system, object.value, binding.output)) throw LabError(kRouteChanged);
    const auto defaultOutput = system.defaultOutputDevice();
    if (!defaultOutput.ok() || defaultOutput.value != binding.output) throw LabError(kRouteChanged);
    // The object id alone is not enough, as ids can be reassigned while the UID names the device
    // itself.
    const auto uid = system.deviceUID(binding.output);
    if (!uid.ok() || uid.value != binding.uid) throw LabError(kRouteChanged);
    try {
        if (!formatsCompatible(binding.outputFormat, singleStreamFormat(system, binding.output, Scope::output)))
            throw LabError(kRouteChanged);
    } catch (const LabError&) {
        throw LabError(kRouteChanged);
    }
    Source refreshed = source;
    refreshed.id = object.value;
    return refreshed;
}

bool processOutputMatches(AudioSystem& system, ObjectId process, ObjectId device) {
    if (process == 0 || device == 0) return false;
    const auto devices = system.processOutputDevices(process);
    // A process that plays to this device and to a second one fails too.
    return devices.ok() && devices.value.size() == 1 && devices.value.front() == device;
}

bool formatsCompatible(const StreamFormat& a, const StreamFormat& b) {
    if (!isStereoFloat32(a, b)) return false;
    // The finite test is needed because a comparison with NaN is false and would let it through.
    // Rates of 44100 and 44100.0005 match, 44100 and 48000 do not.
    if (!std::isfinite(a.sampleRate) || !std::isfinite(b.sampleRate) || std::abs(a.sampleRate - b.sampleRate) >= 0.001)
        return false;
    auto packed = [](const StreamFormat& f) {
        if (f.formatFlags & kFormatFlagIsBigEndian) return false;
        if (f.framesPerPacket != 1) return false;
        // Interleaved, two 4-byte channels share a frame of 8 bytes; otherwise each buffer holds
        // one channel with 4 bytes per frame.
        const std::uint32_t bytes = (f.formatFlags & kFormatFlagIsNonInterleaved) ? 4 : 8;
        return f.bytesPerPacket == bytes && f.bytesPerFrame == bytes;
    };
    return packed(a) && packed(b) && a.formatFlags == b.formatFlags && a.bytesPerFrame == b.bytesPerFrame;
}

// A missing field never matches: two sources without a start time are not the same.
bool sameIdentity(const Source& a, const Source& b) {
    return a.pid == b.pid && a.startTime && b.startTime && *a.startTime == *b.startTime && a.bundleIdentifier &&
           b.bundleIdentifier && !a.bundleIdentifier->empty() && *a.bundleIdentifier == *b.bundleIdentifier;
}

}  // namespace quorvin::sound
