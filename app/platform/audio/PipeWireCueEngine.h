#pragma once
// The cue engine on PipeWire: one pw_thread_loop of its own, one playback stream (48 kHz, planar
// stereo float) that WirePlumber connects to the default output, and the mixer rendered in the
// stream's real-time process callback. A change of the "default.audio.sink" metadata, or a stream
// that loses its device, is reported as a configuration change.
#include "app/platform/audio/CueEngine.h"

#include <memory>

namespace quorvin::platform::audio {

class PipeWireCueEngine final : public CueEngine {
public:
    struct Options {
        std::string name = "Quorvin cues";  // the stream's media and node description
        std::uint32_t players = 3;
        std::uint32_t latencyFrames = 256;  // requested graph quantum at 48 kHz
    };
    PipeWireCueEngine();
    explicit PipeWireCueEngine(Options options);
    ~PipeWireCueEngine() override;
    PipeWireCueEngine(const PipeWireCueEngine&) = delete;
    PipeWireCueEngine& operator=(const PipeWireCueEngine&) = delete;

    bool prepare() override;
    bool start() override;
    void pause() override;
    bool isRunning() const override;
    std::uint64_t hostTime() const override;
    void setMainMixerVolume(float volume) override;
    float mainMixerVolume() const override;
    std::uint32_t playerCount() const override;
    void stop(std::uint32_t player) override;
    bool schedule(std::uint32_t player, SharedPCMBuffer buffer, CueScheduleOptions options = {}) override;
    void play(std::uint32_t player) override;
    bool isPlaying(std::uint32_t player) const override;
    void setVolume(std::uint32_t player, float volume) override;
    float volume(std::uint32_t player) const override;
    void setConfigurationChangedHandler(std::function<void()> handler) override;

    // The stream's graph node, 0 before it exists (diagnostics and tests).
    std::uint32_t nodeId() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace quorvin::platform::audio
