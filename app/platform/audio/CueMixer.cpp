/*
 * Mixes queued buffers into one stereo block, with control and sound on two threads. The
 * main-thread methods check their arguments and push numbered commands; render drains those
 * commands first, then lets renderPlayer add each player's sound, then applies the main volume.
 * One sequence counter numbers commands for the whole mixer, and that number also governs buffer
 * lifetime: retire publishes how far the real-time side has finished, and collect later drops the
 * main thread's references up to that point.
 */
#include "app/platform/audio/CueMixer.h"

#include <algorithm>
#include <cstring>

namespace quorvin::platform::audio {

// The cast to size_t comes before the multiplication, so a large channel and frame product is not
// cut to 32 bits. frameLength is not set here, and schedule refuses a buffer while it is 0.
PCMBuffer PCMBuffer::make(double sampleRate, std::uint32_t channelCount, std::uint32_t frameCapacity) {
    PCMBuffer buffer;
    buffer.sampleRate = sampleRate;
    buffer.channelCount = channelCount;
    buffer.frameCapacity = frameCapacity;
    buffer.samples.assign(std::size_t(channelCount) * frameCapacity, 0.0f);
    return buffer;
}

// The array has kMaxPlayers entries whatever count is asked for; the index checks go by
// m_playerCount, so asking for 6 gives 4 usable players.
CueMixer::CueMixer(std::uint32_t players)
    : m_playerCount(std::min(players, kMaxPlayers)), m_players(new Player[kMaxPlayers]) {}

// schedule appends with rising sequence numbers, so finished buffers are at the front and the loop
// can stop at the first newer one. The acquire load pairs with the release in retire: the
// callback's last sample reads happen before the memory can be freed here.
void CueMixer::collect(Player& player) {
    const std::uint64_t retired = player.retiredThrough.load(std::memory_order_acquire);
    while (!player.retained.empty() && player.retained.front().first <= retired) player.retained.pop_front();
}

bool CueMixer::schedule(std::uint32_t index, SharedPCMBuffer buffer, CueScheduleOptions options) {
    if (index >= m_playerCount || !buffer || buffer->frameLength == 0 || buffer->channelCount == 0) return false;
    Player& player = m_players[index];
    collect(player);
    // retained counts buffers the callback has not yet reported as finished, so it is never
    // smaller than the real-time queue and bounds it too. After a stop the places become free once
    // a render has applied it.
    if (player.retained.size() >= kMaxScheduledPerPlayer) return false;
    Command command;
    command.kind = CommandKind::schedule;
    command.player = index;
    command.sequence = ++m_sequence;
    // The callback gets a bare pointer. The shared reference in this call keeps the samples alive
    // until it moves into retained below, even if a render picks the command up in between.
    command.buffer = buffer.get();
    command.timed = options.atHostTime.has_value();
    command.hostTime = options.atHostTime.value_or(0);
    command.loops = options.loops;
    if (!m_commands.push(command)) return false;
    player.retained.emplace_back(command.sequence, std::move(buffer));
    return true;
}

// The stop takes a number above every buffer scheduled so far: with buffers 5 and 6 queued, stop 7
// retires both once it is applied.
void CueMixer::stop(std::uint32_t index) {
    if (index >= m_playerCount) return;
    Player& player = m_players[index];
    player.playing = false;
    Command command;
    command.kind = CommandKind::stop;
    command.player = index;
    command.sequence = ++m_sequence;
    // A full queue only happens while nothing renders; the buffers then stay held until a later stop.
    m_commands.push(command);
    collect(player);
}

void CueMixer::play(std::uint32_t index) {
    if (index >= m_playerCount) return;
    m_players[index].playing = true;
    Command command;
    command.kind = CommandKind::play;
    command.player = index;
    command.sequence = ++m_sequence;
    m_commands.push(command);
}

// This is what the main thread last asked for with play or stop; it stays true when the queue runs
// out.
bool CueMixer::isPlaying(std::uint32_t index) const { return index < m_playerCount && m_players[index].playing; }

void CueMixer::setVolume(std::uint32_t index, float volume) {
    if (index < m_playerCount) m_players[index].volume.store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed);
}

float CueMixer::volume(std::uint32_t index) const {
    return index < m_playerCount ? m_players[index].volume.load(std::memory_order_relaxed) : 0.0f;
}

void CueMixer::setMainVolume(float volume) { m_mainVolume.store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed); }

float CueMixer::mainVolume() const { return m_mainVolume.load(std::memory_order_relaxed); }

std::size_t CueMixer::retainedBuffers(std::uint32_t index) {
    if (index >= m_playerCount) return 0;
    collect(m_players[index]);
    return m_players[index].retained.size();
}

bool CueMixer::idle() const { return !m_sounding.load(std::memory_order_relaxed) && m_commands.size() == 0; }

void CueMixer::retire(Player& player, std::uint64_t sequence) noexcept {
    player.retiredThrough.store(sequence, std::memory_order_release);
}

void CueMixer::apply(const Command& command) noexcept {
    if (command.player >= m_playerCount) return;
    Player& player = m_players[command.player];
    RealtimePlayer& rt = player.realtime;
    switch (command.kind) {
    case CommandKind::schedule: {
        if (rt.count >= kMaxScheduledPerPlayer) return;  // the main side never lets this happen
        // The queue is a ring: with head 6 and count 3 the new voice goes to slot 9 % 8 = 1.
        Voice& voice = rt.voices[(rt.head + rt.count) % kMaxScheduledPerPlayer];
        voice = Voice{command.buffer, command.sequence, command.hostTime, 0, command.timed, command.loops, false};
        ++rt.count;
        break;
    }
    case CommandKind::stop:
        rt.count = 0;
        rt.head = 0;
        rt.playing = false;
        retire(player, command.sequence);  // every buffer scheduled before the stop is let go
        break;
    case CommandKind::play:
        rt.playing = true;
        break;
    }
}

void CueMixer::renderPlayer(Player& player, float* left, float* right, std::uint32_t frames, std::uint64_t hostTime,
                            double sampleRate) noexcept {
    RealtimePlayer& rt = player.realtime;
    const float from = rt.appliedVolume;
    const float to = player.volume.load(std::memory_order_relaxed);
    // Taken over even when the player is not playing, so a later start begins at the current
    // volume instead of gliding from an old one.
    rt.appliedVolume = to;
    if (!rt.playing) return;
    const float step = frames ? (to - from) / float(frames) : 0.0f;
    std::uint32_t cursor = 0;
    while (rt.count > 0 && cursor < frames) {
        Voice& voice = rt.voices[rt.head];
        const PCMBuffer& buffer = *voice.buffer;
        if (voice.timed && !voice.started) {
            // The unsigned difference is read as signed, so an instant already past becomes
            // negative. 10 ms ahead at 48000 Hz is frame 480: a 512-frame block starts the buffer
            // there, a 256-frame block leaves it waiting.
            const double offsetNS = double(std::int64_t(voice.hostTime - hostTime));
            const double startFrame = offsetNS * sampleRate / 1e9;
            if (startFrame >= double(frames)) break;  // later than this block: everything behind it waits too
            if (startFrame > double(cursor)) cursor = std::uint32_t(startFrame);
        }
        voice.started = true;
        const std::uint32_t n = std::min(frames - cursor, buffer.frameLength - voice.position);
        const float* sourceLeft = buffer.channel(0) + voice.position;
        // A mono buffer feeds both sides from channel 0; channels past the second are not read.
        const float* sourceRight = buffer.channel(buffer.channelCount > 1 ? 1 : 0) + voice.position;
        for (std::uint32_t i = 0; i < n; ++i) {
            const float gain = from + step * float(cursor + i);
            left[cursor + i] += sourceLeft[i] * gain;
            right[cursor + i] += sourceRight[i] * gain;
        }
        cursor += n;
        voice.position += n;
        if (voice.position < buffer.frameLength) continue;
        // A looping voice restarts within the same block, without a gap, and stays at the head, so
        // buffers queued behind it do not get their turn.
        if (voice.loops) {
            voice.position = 0;
            continue;
        }
        rt.head = (rt.head + 1) % kMaxScheduledPerPlayer;
        --rt.count;
        // Comes after the last read of the samples, because the main thread may free them as soon
        // as it sees this number.
        retire(player, voice.sequence);
    }
}

void CueMixer::render(float* left, float* right, std::uint32_t frames, std::uint64_t hostTimeOfFirstFrame,
                      double sampleRate) noexcept {
    while (const auto command = m_commands.pop()) apply(*command);
    // renderPlayer adds to what is there, so both channels must start from silence.
    std::memset(left, 0, sizeof(float) * frames);
    std::memset(right, 0, sizeof(float) * frames);
    bool sounding = false;
    for (std::uint32_t i = 0; i < m_playerCount; ++i) {
        renderPlayer(m_players[i], left, right, frames, hostTimeOfFirstFrame, sampleRate);
        // A buffer still waiting for its host time counts as sounding, so idle does not report
        // true while one is pending on a playing player.
        sounding = sounding || (m_players[i].realtime.playing && m_players[i].realtime.count > 0);
    }
    m_sounding.store(sounding, std::memory_order_relaxed);
    const float from = m_appliedMainVolume;
    const float to = m_mainVolume.load(std::memory_order_relaxed);
    m_appliedMainVolume = to;
    if (from == 1.0f && to == 1.0f) return;
    // The glide reaches its target at the next block's first frame: from 0 to 1 over 480 frames,
    // frame 240 has gain 0.5 and frame 479 just under 1.
    const float step = frames ? (to - from) / float(frames) : 0.0f;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float gain = from + step * float(i);
        left[i] *= gain;
        right[i] *= gain;
    }
}

}  // namespace quorvin::platform::audio
