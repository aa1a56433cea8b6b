#pragma once
// The single-property reads of the sound subsystem, answered by the audio system layer: each
// selector names one property ('ppid' process pid, 'pbid' bundle id, 'dOut' default output,
// 'uid ' device UID, 'fsiz' buffer frames, 'tran' transport, 'nsrt' nominal rate, 'lnam' name,
// 'livn' alive, 'goin' running). An unknown selector answers "who?".

#include "app/platform/audio/AudioSystem.h"
#include "app/sound/AudioPropertyReader.h"

namespace quorvin::sound {

class AudioSystemPropertySource final : public AudioPropertySource {
public:
    explicit AudioSystemPropertySource(platform::audio::AudioSystem& system) : m_system(system) {}
    std::int32_t uint32Property(std::uint32_t object, std::uint32_t selector, std::uint32_t& value) const override;
    std::int32_t doubleProperty(std::uint32_t object, std::uint32_t selector, double& value) const override;
    std::int32_t stringProperty(std::uint32_t object, std::uint32_t selector, std::string& value) const override;

private:
    platform::audio::AudioSystem& m_system;
};

// The system object, whose properties are the default output device and the process list.
inline constexpr std::uint32_t kSystemObject = 1;

}  // namespace quorvin::sound
