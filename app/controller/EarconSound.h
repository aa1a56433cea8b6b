#pragma once
// Where each earcon's sound comes from and how long the music stays ducked for it.
#include "app/controller/Earcon.h"

#include <string_view>

namespace quorvin::controller {

struct EarconSound {
    std::string_view resource;   // bundle sound name
    std::string_view extension;
    double holdSeconds;          // from the start of the sound until the music comes back
};

constexpr EarconSound earconSound(Earcon earcon) {
    switch (earcon) {
    case Earcon::completion: return {"completion-cue", "wav", 1.983};
    case Earcon::permission: return {"water-entry", "mp3", 3.0};
    case Earcon::resurfacing: return {"water-exit", "mp3", 3.0};
    case Earcon::error: return {"error-cue", "wav", 2.241};
    case Earcon::question: return {"question-cue", "wav", 1.979875};
    }
    return {"", "", 0};
}

}  // namespace quorvin::controller
