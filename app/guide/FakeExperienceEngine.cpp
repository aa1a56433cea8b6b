/*
 * Records each control call in public counters and flags and passes what shapes the sound on to
 * the mixer, so a caller can check either the calls made or the samples produced. A voice's
 * integer value indexes the arrays and mixer slots alike, with the song attached at 0 and the
 * narration at 1.
 */
#include "app/guide/FakeExperienceEngine.h"

#include "app/sound/MusicPresentationGraph.h"

namespace quorvin::guide {

void FakeExperienceEngine::attach(sound::MusicPresentationGraph& song, sound::MusicPresentationGraph& narration) {
    song.attach(kGuideSampleRate);
    narration.attach(kGuideSampleRate);
    m_mixer.attach(0, &song);
    m_mixer.attach(1, &narration);
}

bool FakeExperienceEngine::start() {
    ++starts;
    // An engine already running stays running even if startSucceeds is now false; failed attempts
    // still count in starts.
    running = running || startSucceeds;
    return running;
}

void FakeExperienceEngine::stop() {
    ++stops;
    running = false;
    playingVoice[0] = playingVoice[1] = false;
    m_mixer.reset();
}

void FakeExperienceEngine::schedule(Voice voice, SharedPCMBuffer buffer) {
    ++schedules[int(voice)];
    playingVoice[int(voice)] = false;
    m_mixer.schedule(std::size_t(voice), std::move(buffer));
}

void FakeExperienceEngine::play(Voice voice) {
    playingVoice[int(voice)] = true;
    m_mixer.setPlaying(std::size_t(voice), true);
}

void FakeExperienceEngine::pause(Voice voice) {
    playingVoice[int(voice)] = false;
    m_mixer.setPlaying(std::size_t(voice), false);
}

void FakeExperienceEngine::setVolume(Voice voice, float volume) {
    volumes[int(voice)] = volume;
    m_mixer.setVolume(std::size_t(voice), volume);
}

void FakeExperienceEngine::setOutputVolume(float volume) {
    outputVolume = volume;
    m_mixer.setOutputVolume(volume);
}

std::optional<std::int64_t> FakeExperienceEngine::playedFrames(Voice voice) const {
    return m_mixer.playedFrames(std::size_t(voice));
}

void FakeExperienceEngine::render(std::uint32_t frames) {
    // Zeroed first, so a stopped engine yields silence of the requested length instead of the
    // previous output.
    left.assign(frames, 0);
    right.assign(frames, 0);
    if (running) m_mixer.render(left.data(), right.data(), frames);
}

}  // namespace quorvin::guide
