#pragma once
// A deterministic guide engine: no output device; frames are rendered only when render() is
// called, through the same mixer the real engine runs, so levels and positions can be checked.
#include "app/guide/ExperienceEngine.h"
#include "app/guide/ExperienceMixer.h"

#include <vector>

namespace quorvin::guide {

class FakeExperienceEngine final : public ExperienceEngine {
public:
    bool startSucceeds = true;
    int starts = 0;
    int stops = 0;
    bool running = false;
    float outputVolume = 1;
    float volumes[2] = {1, 1};
    bool playingVoice[2] = {false, false};
    int schedules[2] = {0, 0};

    void attach(sound::MusicPresentationGraph& song, sound::MusicPresentationGraph& narration) override;
    bool start() override;
    void stop() override;
    void schedule(Voice voice, SharedPCMBuffer buffer) override;
    void play(Voice voice) override;
    void pause(Voice voice) override;
    void setVolume(Voice voice, float volume) override;
    void setOutputVolume(float volume) override;
    std::optional<std::int64_t> playedFrames(Voice voice) const override;
    double sampleRate() const override { return kGuideSampleRate; }

    // Renders frames while running; the output is kept for inspection.
    void render(std::uint32_t frames);
    std::vector<float> left, right;

private:
    ExperienceMixer m_mixer;
};

}  // namespace quorvin::guide
