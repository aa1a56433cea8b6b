#pragma once
// The real-time heart of the guide's engine: two looping voices, each rendered through its music
// presentation graph, scaled by its volume and summed, then scaled by the output volume. The main
// thread hands buffers, play flags and volumes over through atomics; render() allocates nothing,
// takes no lock and never waits. A replaced buffer stays alive on the main thread until the audio
// thread has finished every cycle that could still read it.
#include "app/platform/audio/PCMBuffer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quorvin::sound {
class MusicPresentationGraph;
}

namespace quorvin::guide {

class ExperienceMixer {
public:
    static constexpr std::uint32_t kMaximumFramesPerRender = 8192;
    static constexpr std::size_t kVoiceCount = 2;

    ExperienceMixer();

    // Main thread.
    void attach(std::size_t voice, sound::MusicPresentationGraph* graph);
    void schedule(std::size_t voice, platform::audio::SharedPCMBuffer buffer);   // from the first frame, paused
    void setPlaying(std::size_t voice, bool playing);
    void setVolume(std::size_t voice, float volume);
    void setOutputVolume(float volume);
    std::optional<std::int64_t> playedFrames(std::size_t voice) const;
    // Drops every buffer and position; only while render() cannot run.
    void reset();

    // Audio thread: planar output of any frame count.
    void render(float* left, float* right, std::uint32_t frames) noexcept;

private:
    struct Voice {
        sound::MusicPresentationGraph* graph = nullptr;
        std::atomic<const platform::audio::PCMBuffer*> buffer{nullptr};
        std::atomic<std::uint64_t> scheduled{0};       // generation of the buffer handed over
        std::atomic<std::uint64_t> acknowledged{0};    // the generation the audio thread plays
        std::atomic<bool> playing{false};
        std::atomic<float> volume{1};
        std::atomic<std::int64_t> played{-1};
        // Audio thread only.
        std::size_t position = 0;
        float appliedVolume = 1;
    };
    struct Retired {
        platform::audio::SharedPCMBuffer buffer;
        std::uint64_t cycle = 0;
    };

    void renderChunk(float* left, float* right, std::uint32_t frames) noexcept;
    void releaseRetired();

    std::array<Voice, kVoiceCount> m_voices;
    std::array<platform::audio::SharedPCMBuffer, kVoiceCount> m_held;   // main thread
    std::vector<Retired> m_retired;                       // main thread
    std::atomic<float> m_outputVolume{1};
    std::atomic<std::uint64_t> m_cycles{0};
    float m_appliedOutputVolume = 1;                      // audio thread
    std::vector<float> m_scratchLeft, m_scratchRight;     // audio thread, sized once
};

}  // namespace quorvin::guide
