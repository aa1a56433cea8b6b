// The guide's engine on PipeWire: one playback stream of its own (planar float, 48 kHz stereo)
// whose real-time process callback runs the mixer. Its connection is kept: when the server restarts
// while the guide plays, the stream is made again on the new server.
#include "app/guide/ExperienceEngine.h"
#include "app/guide/ExperienceMixer.h"
#include "app/platform/audio/PipeWireConnection.h"
#include "app/sound/MusicPresentationGraph.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

namespace quorvin::guide {

namespace {

// start and stop hold the thread loop's lock while they touch the stream and m_wanted, whereas the
// voice and volume calls go straight to the mixer without it. The mixer is the meeting point:
// these calls set what onProcess renders.
class PipeWireExperienceEngine final : public ExperienceEngine {
public:
    ~PipeWireExperienceEngine() override {
        // The stream's teardown is handed to the connection's shutdown; the mixer is reset last
        // because onProcess renders from it for as long as the stream runs.
        m_connection.shutdown([this] { destroyStreamLocked(); });
        m_mixer.reset();
    }

    // The mixer is given the addresses of the caller's graphs and the engine doesn't own them, so
    // they have to live for as long as the mixer uses them.
    void attach(sound::MusicPresentationGraph& song, sound::MusicPresentationGraph& narration) override {
        song.attach(kGuideSampleRate);
        narration.attach(kGuideSampleRate);
        m_mixer.attach(std::size_t(Voice::song), &song);
        m_mixer.attach(std::size_t(Voice::narration), &narration);
    }

    bool start() override {
        if (!m_connection.loop()) {
            if (!m_connection.startLoop()) return false;
            pw_thread_loop_lock(m_connection.loop());
            // Registered together with the loop, not on each start. While the guide isn't wanted
            // the handler returns true without connecting, so a stopped guide gets no new stream.
            m_connection.keepConnectedLocked([this] { return !m_wanted || connectLocked(); });
            pw_thread_loop_unlock(m_connection.loop());
        }
        pw_thread_loop_lock(m_connection.loop());
        // Stays true even if connectLocked fails, so the handler can still make the stream later.
        m_wanted = true;
        const bool started = connectLocked();
        pw_thread_loop_unlock(m_connection.loop());
        return started;
    }

    void stop() override {
        if (m_connection.loop()) {
            pw_thread_loop_lock(m_connection.loop());
            // Cleared under the same lock as the teardown, so the handler can't make a new stream
            // in between.
            m_wanted = false;
            destroyStreamLocked();
            m_connection.disconnectLocked();
            pw_thread_loop_unlock(m_connection.loop());
        }
        // The stream is gone, so no cycle runs any more.
        m_mixer.reset();
    }

    void schedule(Voice voice, SharedPCMBuffer buffer) override { m_mixer.schedule(std::size_t(voice), std::move(buffer)); }
    void play(Voice voice) override { m_mixer.setPlaying(std::size_t(voice), true); }
    void pause(Voice voice) override { m_mixer.setPlaying(std::size_t(voice), false); }
    void setVolume(Voice voice, float volume) override { m_mixer.setVolume(std::size_t(voice), volume); }
    void setOutputVolume(float volume) override { m_mixer.setOutputVolume(volume); }
    std::optional<std::int64_t> playedFrames(Voice voice) const override {
        return m_mixer.playedFrames(std::size_t(voice));
    }
    double sampleRate() const override { return kGuideSampleRate; }

private:
    // The stream on a live connection; a connection whose server went away is made anew first.
    bool connectLocked() {
        // Both tests are needed: a stream left over from a lost connection must not be reused.
        if (m_stream && m_connection.connected()) return true;
        // The old stream belongs to the old core, so it goes before that connection is dropped.
        destroyStreamLocked();
        if (!m_connection.connected()) {
            m_connection.disconnectLocked();
            static const pw_registry_events noEvents = [] {
                pw_registry_events e{};
                e.version = PW_VERSION_REGISTRY_EVENTS;
                return e;
            }();
            if (!m_connection.connectLocked(noEvents, this)) return false;
        }
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                                 PW_KEY_MEDIA_ROLE, "Music", PW_KEY_NODE_NAME, "quorvin-guide",
                                                 PW_KEY_MEDIA_NAME, "Quorvin guide", nullptr);
        // Static because the listener keeps a pointer to this table, not a copy.
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = &PipeWireExperienceEngine::onProcess;
            return e;
        }();
        // pw_stream_new takes ownership of props, so they aren't freed here.
        m_stream = pw_stream_new(m_connection.core(), "quorvin-guide", props);
        if (!m_stream) return false;
        pw_stream_add_listener(m_stream, &m_listener, &events, this);
        std::uint8_t podBuffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
        spa_audio_info_raw info{};
        // Planar format: each channel has its own data block, which is why onProcess asks for two.
        info.format = SPA_AUDIO_FORMAT_F32P;
        info.rate = std::uint32_t(kGuideSampleRate);
        info.channels = 2;
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        // MAP_BUFFERS gives onProcess memory it can write to directly. RT_PROCESS has it called on
        // the real-time thread, so nothing added there should block or allocate.
        if (pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                              pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                              PW_STREAM_FLAG_RT_PROCESS),
                              params, 1) >= 0)
            return true;
        // Without this, m_stream would stay set and the next call would take the unconnected
        // stream for a working one.
        destroyStreamLocked();
        return false;
    }

    void destroyStreamLocked() {
        if (!m_stream) return;
        // The hook is unlinked before the stream that holds it in its listener list is destroyed.
        // Setting the pointer to null afterwards makes a second call do nothing.
        spa_hook_remove(&m_listener);
        pw_stream_destroy(m_stream);
        m_stream = nullptr;
    }

    static void onProcess(void* data) {
        auto* self = static_cast<PipeWireExperienceEngine*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->m_stream);
        // No buffer is free in this cycle, so there is nothing to fill.
        if (buffer == nullptr) return;
        spa_buffer* spa = buffer->buffer;
        if (spa->n_datas < 2 || spa->datas[0].data == nullptr || spa->datas[1].data == nullptr) {
            // A dequeued buffer has to go back even when unused, or the stream would run out of
            // them.
            pw_stream_queue_buffer(self->m_stream, buffer);
            return;
        }
        // maxsize is in bytes: 8192 leaves room for 2048 frames, and a request for 1024 lowers
        // that to 1024. A request of 0 names no amount, so the whole room is filled.
        std::uint32_t frames = std::min(spa->datas[0].maxsize, spa->datas[1].maxsize) / sizeof(float);
        if (buffer->requested > 0) frames = std::min<std::uint32_t>(frames, std::uint32_t(buffer->requested));
        self->m_mixer.render(static_cast<float*>(spa->datas[0].data), static_cast<float*>(spa->datas[1].data), frames);
        for (std::uint32_t i = 0; i < 2; ++i) {
            spa->datas[i].chunk->offset = 0;
            // The stride is one float because a block holds a single channel; 1024 frames make a
            // size of 4096 bytes.
            spa->datas[i].chunk->stride = sizeof(float);
            spa->datas[i].chunk->size = frames * sizeof(float);
        }
        pw_stream_queue_buffer(self->m_stream, buffer);
    }

    ExperienceMixer m_mixer;
    platform::audio::PipeWireConnection m_connection{"quorvin-guide"};
    bool m_wanted = false;  // under the loop lock: between start and stop
    pw_stream* m_stream = nullptr;
    spa_hook m_listener{};
};

}  // namespace

std::unique_ptr<ExperienceEngine> makePipeWireExperienceEngine() { return std::make_unique<PipeWireExperienceEngine>(); }

}  // namespace quorvin::guide
