#pragma once
// The time stamp an audio callback receives for its input and its output: a host time in the
// clock's ticks and flags that say which fields are valid.
#include <cstdint>

namespace quorvin::sound {

inline constexpr std::uint32_t kAudioTimeStampHostTimeValid = 2;

struct AudioTimeStamp {
    std::uint64_t hostTime = 0;
    std::uint32_t flags = 0;
};

}  // namespace quorvin::sound
