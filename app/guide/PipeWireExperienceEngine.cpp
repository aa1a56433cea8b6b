// The guide's engine on PipeWire: one playback stream of its own (planar float, 48 kHz stereo)
// whose real-time process callback runs the mixer.
#include "app/guide/ExperienceEngine.h"
#include "app/guide/ExperienceMixer.h"
#include "app/sound/MusicPresentationGraph.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

namespace quorvin::guide {

namespace {

class PipeWireExperienceEngine final : public ExperienceEngine {
public:
    ~PipeWireExperienceEngine() override {
        stop();
        if (m_loop) {
            pw_thread_loop_stop(m_loop);
            pw_thread_loop_destroy(m_loop);
        }
    }

    void attach(sound::MusicPresentationGraph& song, sound::MusicPresentationGraph& narration) override {
        song.attach(kGuideSampleRate);
        narration.attach(kGuideSampleRate);
        m_mixer.attach(std::size_t(Voice::song), &song);
        m_mixer.attach(std::size_t(Voice::narration), &narration);
    }

    bool start() override {
        if (m_stream) return true;
        if (!m_loop) {
            pw_init(nullptr, nullptr);
            m_loop = pw_thread_loop_new("quorvin-guide", nullptr);
            if (!m_loop || pw_thread_loop_start(m_loop) < 0) return false;
        }
        pw_thread_loop_lock(m_loop);
        const bool started = connectLocked();
        if (!started) disconnectLocked();
        pw_thread_loop_unlock(m_loop);
        return started;
    }

    void stop() override {
        if (m_loop) {
            pw_thread_loop_lock(m_loop);
            disconnectLocked();
            pw_thread_loop_unlock(m_loop);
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
    bool connectLocked() {
        m_context = pw_context_new(pw_thread_loop_get_loop(m_loop),
                                   pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
        m_core = m_context ? pw_context_connect(m_context, nullptr, 0) : nullptr;
        if (!m_core) return false;
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                                 PW_KEY_MEDIA_ROLE, "Music", PW_KEY_NODE_NAME, "quorvin-guide",
                                                 PW_KEY_MEDIA_NAME, "Quorvin guide", nullptr);
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = &PipeWireExperienceEngine::onProcess;
            return e;
        }();
        m_stream = pw_stream_new(m_core, "quorvin-guide", props);
        if (!m_stream) return false;
        pw_stream_add_listener(m_stream, &m_listener, &events, this);
        std::uint8_t podBuffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32P;
        info.rate = std::uint32_t(kGuideSampleRate);
        info.channels = 2;
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        return pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                 pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                 PW_STREAM_FLAG_RT_PROCESS),
                                 params, 1) >= 0;
    }

    void disconnectLocked() {
        if (m_stream) {
            spa_hook_remove(&m_listener);
            pw_stream_destroy(m_stream);
            m_stream = nullptr;
        }
        if (m_core) {
            pw_core_disconnect(m_core);
            m_core = nullptr;
        }
        if (m_context) {
            pw_context_destroy(m_context);
            m_context = nullptr;
        }
    }

    static void onProcess(void* data) {
        auto* self = static_cast<PipeWireExperienceEngine*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->m_stream);
        if (buffer == nullptr) return;
        spa_buffer* spa = buffer->buffer;
        if (spa->n_datas < 2 || spa->datas[0].data == nullptr || spa->datas[1].data == nullptr) {
            pw_stream_queue_buffer(self->m_stream, buffer);
            return;
        }
        std::uint32_t frames = std::min(spa->datas[0].maxsize, spa->datas[1].maxsize) / sizeof(float);
        if (buffer->requested > 0) frames = std::min<std::uint32_t>(frames, std::uint32_t(buffer->requested));
        self->m_mixer.render(static_cast<float*>(spa->datas[0].data), static_cast<float*>(spa->datas[1].data), frames);
        for (std::uint32_t i = 0; i < 2; ++i) {
            spa->datas[i].chunk->offset = 0;
            spa->datas[i].chunk->stride = sizeof(float);
            spa->datas[i].chunk->size = frames * sizeof(float);
        }
        pw_stream_queue_buffer(self->m_stream, buffer);
    }

    ExperienceMixer m_mixer;
    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_stream* m_stream = nullptr;
    spa_hook m_listener{};
};

}  // namespace

std::unique_ptr<ExperienceEngine> makePipeWireExperienceEngine() { return std::make_unique<PipeWireExperienceEngine>(); }

}  // namespace quorvin::guide
