#pragma once
// What a connection to a media application's sound is bound to — the same run of the same process,
// the same process object, the same output device (still the default and the only one the process
// plays to) and unchanged formats — and the checks that build and re-verify such a binding.

#include "app/platform/audio/AudioSystem.h"
#include "app/sound/AudioBindingDiagnosticRequest.h"
#include "app/sound/Source.h"

namespace quorvin::sound {

inline constexpr const char* kIdentityChanged = "音源身份已变化，保留原声";
inline constexpr const char* kRouteChanged = "音源或输出设备已变化，保留原声";

struct AudioAdmissionBinding {
    Source source;
    platform::audio::ObjectId output = 0;
    std::string uid;
    platform::audio::StreamFormat outputFormat;
    platform::audio::StreamFormat tapFormat;
    friend bool operator==(const AudioAdmissionBinding&, const AudioAdmissionBinding&) = default;

    // Builds the binding of a running connection and proves it; throws LabError.
    static AudioAdmissionBinding validate(platform::audio::AudioSystem& system, const AudioBindingDiagnosticRequest& request,
                                          const Source& source);
};

// The binding's source refreshed with its current process object; throws LabError
// ("音源身份已变化，保留原声", "音源或输出设备已变化，保留原声", "无法重新核验音源（错误代码已写入日志）").
Source verifySourceIdentity(platform::audio::AudioSystem& system, const AudioAdmissionBinding& binding);

// The process plays to exactly one device, and it is this one.
bool processOutputMatches(platform::audio::AudioSystem& system, platform::audio::ObjectId process,
                          platform::audio::ObjectId device);

// Both stereo Float32 at rates within 0.001 Hz, native-endian, one frame per packet, consistent
// packet sizes, identical flags and bytes per frame.
bool formatsCompatible(const platform::audio::StreamFormat& a, const platform::audio::StreamFormat& b);

// Same pid, both start times present and equal, both bundle identifiers present (the first not
// empty) and equal.
bool sameIdentity(const Source& a, const Source& b);

}  // namespace quorvin::sound
