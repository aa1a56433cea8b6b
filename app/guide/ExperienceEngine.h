#pragma once
// The guide player's own audio engine: two looping voices (the song and the narration), each
// through its own music presentation graph, mixed to one output. Calls come from the main thread;
// rendering happens on the engine's real-time thread. PipeWireExperienceEngine is the real one,
// FakeExperienceEngine the deterministic stand-in whose frames advance only when a test says so.
#include "app/platform/audio/AudioFileLoader.h"
#include "app/platform/audio/PCMBuffer.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace quorvin::sound {
class MusicPresentationGraph;
}

namespace quorvin::guide {

using platform::audio::PCMBuffer;
using platform::audio::SharedPCMBuffer;
inline constexpr double kGuideSampleRate = platform::audio::kStereoPCMSampleRate;

class ExperienceEngine {
public:
    enum class Voice { song = 0, narration = 1 };

    virtual ~ExperienceEngine() = default;

    // The graphs each voice renders through from now on, attached to the engine's rate. Called
    // only while nothing renders (before the first start, after a stop); each graph stays alive
    // until it is replaced or the engine is gone.
    virtual void attach(sound::MusicPresentationGraph& song, sound::MusicPresentationGraph& narration) = 0;
    // Prepares and starts the output; true once it runs (also when it ran already).
    virtual bool start() = 0;
    // Stops the output and both voices and forgets their buffers. Nothing renders afterwards.
    virtual void stop() = 0;

    // Gives a voice a 48 kHz buffer (one or two channels) that loops from its first frame; the voice
    // stays paused.
    virtual void schedule(Voice voice, SharedPCMBuffer buffer) = 0;
    virtual void play(Voice voice) = 0;
    virtual void pause(Voice voice) = 0;   // keeps the position
    virtual void setVolume(Voice voice, float volume) = 0;
    virtual void setOutputVolume(float volume) = 0;
    // Frames the voice has played since its buffer was scheduled; none before its first render.
    virtual std::optional<std::int64_t> playedFrames(Voice voice) const = 0;
    virtual double sampleRate() const = 0;
};

std::unique_ptr<ExperienceEngine> makePipeWireExperienceEngine();

}  // namespace quorvin::guide
