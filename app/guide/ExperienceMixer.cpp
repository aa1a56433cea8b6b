/*
 * Mixes looping voices into planar stereo and passes buffers between two threads without locks.
 * The main thread publishes a buffer by storing its pointer and then raising a generation; the
 * render side notices the new generation, rewinds and acknowledges it, and from then on its frame
 * count belongs to that buffer. Replaced buffers are parked with the current cycle number and
 * freed by a later schedule() or by reset(). The output is built in chunks that fit the scratch
 * vectors, and gain changes are spread over a chunk.
 */
#include "app/guide/ExperienceMixer.h"

#include "app/sound/MusicPresentationGraph.h"

#include <algorithm>

namespace quorvin::guide {

ExperienceMixer::ExperienceMixer()
    : m_scratchLeft(kMaximumFramesPerRender), m_scratchRight(kMaximumFramesPerRender) {
    m_retired.reserve(8);
}

void ExperienceMixer::attach(std::size_t voice, sound::MusicPresentationGraph* graph) { m_voices[voice].graph = graph; }

void ExperienceMixer::releaseRetired() {
    const auto cycles = m_cycles.load(std::memory_order_seq_cst);
    // A buffer parked at count 5 may be in use by the render call that will raise the count to 6;
    // seeing 6 proves that call has ended.
    std::erase_if(m_retired, [cycles](const Retired& retired) { return cycles > retired.cycle; });
}

void ExperienceMixer::schedule(std::size_t voice, platform::audio::SharedPCMBuffer buffer) {
    releaseRetired();
    auto& v = m_voices[voice];
    v.playing.store(false, std::memory_order_seq_cst);
    v.buffer.store(buffer.get(), std::memory_order_seq_cst);
    // Raised after the pointer is stored, and read before it in renderChunk(), so whoever sees the
    // new generation also finds the new buffer.
    v.scheduled.fetch_add(1, std::memory_order_seq_cst);
    // A cycle running now may still read the old buffer: keep it until that cycle has ended.
    if (m_held[voice]) m_retired.push_back({std::move(m_held[voice]), m_cycles.load(std::memory_order_seq_cst)});
    m_held[voice] = std::move(buffer);
}

void ExperienceMixer::setPlaying(std::size_t voice, bool playing) {
    m_voices[voice].playing.store(playing, std::memory_order_release);
}

void ExperienceMixer::setVolume(std::size_t voice, float volume) {
    m_voices[voice].volume.store(volume, std::memory_order_relaxed);
}

void ExperienceMixer::setOutputVolume(float volume) { m_outputVolume.store(volume, std::memory_order_relaxed); }

std::optional<std::int64_t> ExperienceMixer::playedFrames(std::size_t voice) const {
    const auto& v = m_voices[voice];
    // Until the new buffer is acknowledged, the count still belongs to the previous one, so there
    // is no position to report.
    if (v.acknowledged.load(std::memory_order_acquire) != v.scheduled.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    const auto played = v.played.load(std::memory_order_acquire);
    if (played < 0) return std::nullopt;
    return played;
}

// Writes fields that otherwise belong to the audio thread, hence the need for render() to be idle.
// Volumes and attached graphs survive.
void ExperienceMixer::reset() {
    for (std::size_t i = 0; i < kVoiceCount; ++i) {
        auto& v = m_voices[i];
        v.playing.store(false);
        v.buffer.store(nullptr);
        v.scheduled.fetch_add(1);
        v.acknowledged.store(v.scheduled.load());
        v.played.store(-1);
        v.position = 0;
        v.appliedVolume = v.volume.load();
        m_held[i].reset();
    }
    m_appliedOutputVolume = m_outputVolume.load();
    m_retired.clear();
}

void ExperienceMixer::render(float* left, float* right, std::uint32_t frames) noexcept {
    for (std::uint32_t done = 0; done < frames;) {
        // A request for 20000 frames is rendered as 8192, 8192 and 3616.
        const auto chunk = std::min(frames - done, kMaximumFramesPerRender);
        renderChunk(left + done, right + done, chunk);
        done += chunk;
    }
    m_cycles.fetch_add(1, std::memory_order_seq_cst);
}

void ExperienceMixer::renderChunk(float* left, float* right, std::uint32_t frames) noexcept {
    std::fill_n(left, frames, 0.0f);
    std::fill_n(right, frames, 0.0f);
    const float step = frames > 0 ? 1.0f / float(frames) : 0.0f;
    for (auto& v : m_voices) {
        const auto generation = v.scheduled.load(std::memory_order_seq_cst);
        const platform::audio::PCMBuffer* buffer = v.buffer.load(std::memory_order_seq_cst);
        if (generation != v.acknowledged.load(std::memory_order_relaxed)) {
            v.position = 0;
            v.played.store(-1, std::memory_order_release);
            v.acknowledged.store(generation, std::memory_order_release);
        }
        const float volume = v.volume.load(std::memory_order_relaxed);
        if (!v.playing.load(std::memory_order_acquire) || buffer == nullptr || buffer->frameLength == 0 ||
            buffer->channelCount == 0) {
            // A silent voice adopts its volume at once, so it later starts at that level instead
            // of gliding from an old one.
            v.appliedVolume = volume;
            continue;
        }
        const std::size_t length = buffer->frameLength;
        const float* sourceLeft = buffer->channel(0);
        // A mono buffer feeds both sides.
        const float* sourceRight = buffer->channel(buffer->channelCount > 1 ? 1 : 0);
        if (v.position >= length) v.position = 0;   // a buffer replaced between the two loads above
        float* l = m_scratchLeft.data();
        float* r = m_scratchRight.data();
        for (std::uint32_t i = 0; i < frames;) {
            // Copies up to the loop's end, then wraps: at position 47900 of 48000, a block of 512
            // takes 100 frames and then 412 from the start.
            const auto run = std::min<std::size_t>(frames - i, length - v.position);
            std::copy_n(sourceLeft + v.position, run, l + i);
            std::copy_n(sourceRight + v.position, run, r + i);
            v.position = (v.position + run) % length;
            i += std::uint32_t(run);
        }
        if (v.graph != nullptr) v.graph->render(l, r, frames);
        // The volume moves across the block, so a ramp in steps does not click.
        const float from = v.appliedVolume;
        for (std::uint32_t i = 0; i < frames; ++i) {
            // Using i + 1 makes the last frame land on the target: from 1 to 0 over four frames
            // gives 0.75, 0.5, 0.25, 0.
            const float gain = from + (volume - from) * float(i + 1) * step;
            left[i] += gain * l[i];
            right[i] += gain * r[i];
        }
        v.appliedVolume = volume;
        const auto played = v.played.load(std::memory_order_relaxed);
        // Counts on across loop ends; folding it onto the buffer's length is left to the reader.
        // The first block starts from 0, as -1 means nothing has been rendered.
        v.played.store((played < 0 ? 0 : played) + frames, std::memory_order_release);
    }
    const float output = m_outputVolume.load(std::memory_order_relaxed);
    const float from = m_appliedOutputVolume;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float gain = from + (output - from) * float(i + 1) * step;
        left[i] *= gain;
        right[i] *= gain;
    }
    m_appliedOutputVolume = output;
}

}  // namespace quorvin::guide
