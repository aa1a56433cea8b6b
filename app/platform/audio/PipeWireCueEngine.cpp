/*
 * Plays short cues through one two-channel PipeWire stream fed by a mixer. Owner calls change the
 * stream under the loop lock, the loop thread handles stream states, the default sink,
 * reconnecting and the idle timer, and the stream's data thread pulls mixed samples in onProcess.
 * The stream is made by prepare or start, rests when the mixer is idle and is woken by play. After
 * a device change or a returned server the engine only notifies its handler; playing again takes
 * another start.
 */
#include "app/platform/audio/PipeWireCueEngine.h"

#include "app/platform/audio/PipeWireConnection.h"

#include <pipewire/pipewire.h>
#include <pipewire/extensions/metadata.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace quorvin::platform::audio {

// Nanoseconds on the clock PipeWire also uses for its stream times, so cue times and the frame
// times given to the mixer compare directly. For example, 5 s and 250 ns give 5000000250.
std::uint64_t monotonicHostTime() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000000000ull + std::uint64_t(now.tv_nsec);
}

// Holds what the three threads share. The atomics are read without the loop lock, by isRunning and
// play among others; the PipeWire objects are created and destroyed only with that lock held.
struct PipeWireCueEngine::Impl {
    Options options;
    CueMixer mixer;
    PipeWireConnection connection{"quorvin-cues"};
    pw_thread_loop* loop() const noexcept { return connection.loop(); }   // null when its thread could not start
    pw_proxy* metadata = nullptr;
    pw_stream* stream = nullptr;
    spa_hook metadataListener{};
    spa_hook streamListener{};
    std::atomic<pw_stream_state> state{PW_STREAM_STATE_UNCONNECTED};
    std::atomic<bool> active{false};        // started and not paused by the owner
    bool streamActive = false;              // under the loop lock: the stream pulls samples
    int idleTicks = 0;                      // loop thread
    spa_source* idleTimer = nullptr;
    std::string defaultSink;       // loop thread
    bool defaultSinkSeen = false;  // loop thread
    std::mutex handlerMutex;       // the handler is set on the main thread and read on the loop thread
    std::function<void()> handler;

    explicit Impl(Options o) : options(std::move(o)), mixer(options.players) {}

    void notifyConfigurationChanged() {
        std::function<void()> copy;
        {
            std::lock_guard guard(handlerMutex);
            // The handler is copied and then called without the mutex, so it may install another
            // handler without deadlock. It usually runs on the loop thread, where calling start()
            // directly would wait for state changes that only this thread can deliver.
            copy = handler;
        }
        if (copy) copy();
    }

    // Loop thread: the default output named in the "default" metadata.
    void onMetadataProperty(const char* key, const char* value) {
        if (!key || std::strcmp(key, "default.audio.sink") != 0) return;
        const std::string sink = value ? value : "";
        // The first value after a connect is only remembered. The sequence A, A, B therefore
        // notifies once, at B. A removed value counts as an empty name, and the text is compared
        // as it comes, without parsing.
        const bool changed = defaultSinkSeen && sink != defaultSink;
        defaultSink = sink;
        defaultSinkSeen = true;
        if (changed) notifyConfigurationChanged();
    }

    void onGlobal(std::uint32_t id, const char* type, const spa_dict* props) {
        // Only the first metadata object named "default" is bound; later ones are ignored while it
        // is held.
        if (metadata || std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0) return;
        const char* name = props ? spa_dict_lookup(props, "metadata.name") : nullptr;
        if (!name || std::strcmp(name, "default") != 0) return;
        metadata = static_cast<pw_proxy*>(pw_registry_bind(connection.registry(), id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        if (!metadata) return;
        static const pw_metadata_events events = [] {
            pw_metadata_events e{};
            e.version = PW_VERSION_METADATA_EVENTS;
            e.property = [](void* data, std::uint32_t subject, const char* key, const char*, const char* value) -> int {
                // Subject 0 carries the settings for the whole graph; entries for single nodes
                // come under the node's own id and are skipped.
                if (subject == PW_ID_CORE) static_cast<Impl*>(data)->onMetadataProperty(key, value);
                return 0;
            };
            return e;
        }();
        pw_proxy_add_object_listener(metadata, &metadataListener, &events, this);
    }

    // Loop thread, when the server came back after going away: a new connection, and the owner is
    // told as of a device change, so that it starts the engine again.
    bool reconnectLocked() {
        // Returning false makes the connection arm its timer again. No stream is created here,
        // since that is left to the owner's next prepare or start.
        if (!connectLocked()) return false;
        notifyConfigurationChanged();
        return true;
    }

    bool connectLocked() {
        if (connection.connected()) return true;
        // The stream and metadata of a lost connection belong to its old core, so they are cleared
        // before a new core takes its place.
        disconnectLocked();
        static const pw_registry_events registryEvents = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                          const spa_dict* props) { static_cast<Impl*>(data)->onGlobal(id, type, props); };
            return e;
        }();
        return connection.connectLocked(registryEvents, this);
    }

    void disconnectLocked() {
        // The stream and the metadata proxy live on the core and must go before it does.
        destroyStreamLocked();
        if (metadata) {
            spa_hook_remove(&metadataListener);
            pw_proxy_destroy(metadata);
            metadata = nullptr;
        }
        connection.disconnectLocked();
        // The next server's first default sink is then taken as a starting value and not as a
        // change; reconnectLocked sends its own notice.
        defaultSinkSeen = false;
    }

    void destroyStreamLocked() {
        streamActive = false;
        if (!stream) return;
        // Unhooked first, so that the state change caused by the destruction does not reach the
        // owner as a lost device. The state is therefore set by hand below.
        spa_hook_remove(&streamListener);
        pw_stream_destroy(stream);  // waits for the data thread to leave the process callback
        stream = nullptr;
        state = PW_STREAM_STATE_UNCONNECTED;
    }

    // Runs on the real-time data thread once per cycle, without the loop lock, so nothing here may
    // wait on that lock: destroying the stream holds it while waiting for this callback to leave.
    static void onProcess(void* data) {
        auto* self = static_cast<Impl*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
        if (!buffer) return;
        spa_buffer* b = buffer->buffer;
        if (b->n_datas < 2 || !b->datas[0].data || !b->datas[1].data) {
            // Even an unusable buffer is handed back, otherwise the stream's pool would run out of
            // buffers.
            pw_stream_queue_buffer(self->stream, buffer);
            return;
        }
        // Each channel has its own block, so the smaller one sets the limit: 8192 bytes hold 2048
        // frames. A request of 512 then renders 512, one of 4096 renders 2048, and 0 means no wish
        // and fills the block.
        const std::uint32_t capacity = std::min(b->datas[0].maxsize, b->datas[1].maxsize) / sizeof(float);
        std::uint32_t frames = capacity;
        if (buffer->requested > 0 && buffer->requested < frames) frames = std::uint32_t(buffer->requested);
        pw_time time{};
        std::uint64_t firstFrame = 0;
        if (pw_stream_get_time_n(self->stream, &time, sizeof time) == 0 && time.now > 0) {
            firstFrame = std::uint64_t(time.now);
            // The delay is counted in units of the stream's rate and moves the time to when the
            // first frame is heard. A delay of 480 at 1/48000 adds 10000000 ns, or 10 ms. Without
            // a usable time the current clock stands in, with no delay added.
            if (time.rate.denom > 0 && time.delay > 0)
                firstFrame += std::uint64_t(double(time.delay) * 1e9 * time.rate.num / time.rate.denom);
        } else {
            firstFrame = monotonicHostTime();
        }
        self->mixer.render(static_cast<float*>(b->datas[0].data), static_cast<float*>(b->datas[1].data), frames,
                           firstFrame, kCueEngineSampleRate);
        for (std::uint32_t i = 0; i < 2; ++i) {
            b->datas[i].chunk->offset = 0;
            // Sizes and strides are per channel, because the samples are not interleaved.
            b->datas[i].chunk->stride = sizeof(float);
            b->datas[i].chunk->size = frames * sizeof(float);
        }
        pw_stream_queue_buffer(self->stream, buffer);
    }

    bool createStreamLocked() {
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                                 PW_KEY_MEDIA_ROLE, "Notification", nullptr);
        pw_properties_set(props, PW_KEY_MEDIA_NAME, options.name.c_str());
        pw_properties_set(props, PW_KEY_NODE_DESCRIPTION, options.name.c_str());
        pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%u/%u", options.latencyFrames, unsigned(kCueEngineSampleRate));
        stream = pw_stream_new(connection.core(), options.name.c_str(), props);
        if (!stream) return false;
        static const pw_stream_events streamEvents = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = &Impl::onProcess;
            e.state_changed = [](void* data, pw_stream_state old, pw_stream_state now, const char*) {
                auto* self = static_cast<Impl*>(data);
                // Stored before the signal, so that waitSettledLocked sees the new state when it
                // wakes.
                self->state = now;
                pw_thread_loop_signal(self->loop(), false);
                // A stream that was running and lost its device tells its owner, as a device change does.
                if ((now == PW_STREAM_STATE_ERROR || now == PW_STREAM_STATE_UNCONNECTED) &&
                    (old == PW_STREAM_STATE_STREAMING || old == PW_STREAM_STATE_PAUSED) && self->active)
                    self->notifyConfigurationChanged();
            };
            return e;
        }();
        pw_stream_add_listener(stream, &streamListener, &streamEvents, this);
        std::uint8_t podBuffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
        spa_audio_info_raw info{};
        // Planar floats give the one block per channel that onProcess expects.
        info.format = SPA_AUDIO_FORMAT_F32P;
        info.rate = std::uint32_t(kCueEngineSampleRate);
        info.channels = kCueEngineChannels;
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        // Mapping the buffers gives onProcess its data pointers, and the real-time flag calls it
        // straight on the data thread. The stream connects inactive, so prepare can set everything
        // up without samples being pulled until setStreamActiveLocked turns it on.
        const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                           PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_INACTIVE);
        if (pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
            destroyStreamLocked();
            return false;
        }
        return true;
    }

    // Waits on the loop until the stream settles (paused or streaming) or fails.
    bool waitSettledLocked(double seconds) {
        timespec deadline{};
        // The deadline is fixed once, so unrelated signals wake the loop without lengthening the
        // wait. The lock is released while waiting, which lets the state callback run.
        pw_thread_loop_get_time(loop(), &deadline, std::int64_t(seconds * 1e9));
        while (true) {
            const auto s = state.load();
            if (s == PW_STREAM_STATE_ERROR || connection.failed()) return false;
            if (s == PW_STREAM_STATE_PAUSED || s == PW_STREAM_STATE_STREAMING) return true;
            if (pw_thread_loop_timed_wait_full(loop(), &deadline) != 0) return false;
        }
    }

    // An engine with nothing to play lets its stream rest, so that it costs nothing between cues;
    // the next play wakes it. Checked once a second; two idle checks in a row are needed.
    static void onIdleTick(void* data, std::uint64_t) {
        auto* self = static_cast<Impl*>(data);
        if (!self->active || !self->streamActive || !self->stream || !self->mixer.idle()) {
            self->idleTicks = 0;
            return;
        }
        // The first idle check only counts, the second puts the stream to rest, so this happens
        // roughly one to two seconds after the mixer falls idle. The active flag stays set, which
        // is what allows play to wake the stream.
        if (++self->idleTicks < 2) return;
        self->idleTicks = 0;
        self->setStreamActiveLocked(false);
    }

    void setStreamActiveLocked(bool on) {
        if (!stream || streamActive == on) return;
        // The flag follows only a successful call, so a refused change is tried again next time.
        // Clearing the count gives a woken stream two full checks before it may rest.
        if (pw_stream_set_active(stream, on) >= 0) streamActive = on;
        idleTicks = 0;
    }

    void armIdleTimerLocked() {
        pw_loop* l = pw_thread_loop_get_loop(loop());
        // One timer serves every start and is merely armed again. It goes on ticking after a
        // pause, where the tick finds the engine inactive and does nothing. If it cannot be made,
        // the stream still plays but does not rest by itself.
        if (!idleTimer) idleTimer = pw_loop_add_timer(l, &Impl::onIdleTick, this);
        if (!idleTimer) return;
        timespec interval{1, 0};
        pw_loop_update_timer(l, idleTimer, &interval, &interval, false);
    }

    bool prepareLocked() {
        // Connecting comes first because it drops a stream left from a lost connection. A stream
        // that failed on a live connection is then replaced, and a healthy one is kept, so
        // repeated calls are cheap.
        if (!connectLocked()) return false;
        if (stream && (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)) destroyStreamLocked();
        if (!stream && !createStreamLocked()) return false;
        return waitSettledLocked(2.0);
    }
};

PipeWireCueEngine::PipeWireCueEngine() : PipeWireCueEngine(Options{}) {}

PipeWireCueEngine::PipeWireCueEngine(Options options) : d(std::make_unique<Impl>(std::move(options))) {
    // The server is not contacted here; the first prepare or start does that. Without a loop the
    // object stays usable, and the calls that need the loop return failure or do nothing.
    if (!d->connection.startLoop()) return;
    pw_thread_loop_lock(d->loop());
    d->connection.keepConnectedLocked([impl = d.get()] { return impl->reconnectLocked(); });
    pw_thread_loop_unlock(d->loop());
}

PipeWireCueEngine::~PipeWireCueEngine() {
    // The timer goes before the stream and metadata its callback could reach, all under the loop
    // lock. The connection then disconnects again, which finds nothing left to release.
    d->connection.shutdown([this] {
        if (d->idleTimer) pw_loop_destroy_source(pw_thread_loop_get_loop(d->loop()), d->idleTimer);
        d->disconnectLocked();
    });
}

bool PipeWireCueEngine::prepare() {
    if (!d->loop()) return false;
    pw_thread_loop_lock(d->loop());
    const bool ok = d->prepareLocked();
    pw_thread_loop_unlock(d->loop());
    return ok;
}

bool PipeWireCueEngine::start() {
    if (!d->loop()) return false;
    pw_thread_loop_lock(d->loop());
    bool ok = d->prepareLocked();
    if (ok) {
        d->setStreamActiveLocked(true);
        ok = d->streamActive;
    }
    // A failed start also clears the flag, so an engine that ran before then counts as stopped.
    d->active = ok;
    if (ok) d->armIdleTimerLocked();
    pw_thread_loop_unlock(d->loop());
    return ok;
}

void PipeWireCueEngine::pause() {
    if (!d->loop()) return;
    pw_thread_loop_lock(d->loop());
    d->active = false;
    // The stream stays connected and is only made inactive, so a later start can reuse it.
    d->setStreamActiveLocked(false);
    pw_thread_loop_unlock(d->loop());
}

bool PipeWireCueEngine::isRunning() const {
    const auto s = d->state.load();
    // Paused counts as running, since a started engine with nothing to play rests its stream.
    return d->active && !d->connection.failed() && (s == PW_STREAM_STATE_PAUSED || s == PW_STREAM_STATE_STREAMING);
}

std::uint64_t PipeWireCueEngine::hostTime() const { return monotonicHostTime(); }
void PipeWireCueEngine::setMainMixerVolume(float volume) { d->mixer.setMainVolume(volume); }
float PipeWireCueEngine::mainMixerVolume() const { return d->mixer.mainVolume(); }
std::uint32_t PipeWireCueEngine::playerCount() const { return d->mixer.playerCount(); }
void PipeWireCueEngine::stop(std::uint32_t player) { d->mixer.stop(player); }
bool PipeWireCueEngine::schedule(std::uint32_t player, SharedPCMBuffer buffer, CueScheduleOptions options) {
    return d->mixer.schedule(player, std::move(buffer), options);
}
void PipeWireCueEngine::play(std::uint32_t player) {
    // The player is set going first, so the first cycle after waking can already carry its cue. An
    // engine that is not started is left asleep.
    d->mixer.play(player);
    if (!d->loop() || !d->active) return;
    pw_thread_loop_lock(d->loop());
    d->setStreamActiveLocked(true);  // wakes a stream resting between cues
    pw_thread_loop_unlock(d->loop());
}
bool PipeWireCueEngine::isPlaying(std::uint32_t player) const { return d->mixer.isPlaying(player); }
void PipeWireCueEngine::setVolume(std::uint32_t player, float volume) { d->mixer.setVolume(player, volume); }
float PipeWireCueEngine::volume(std::uint32_t player) const { return d->mixer.volume(player); }

void PipeWireCueEngine::setConfigurationChangedHandler(std::function<void()> handler) {
    // An empty handler turns notices off. A notice that has already copied the old handler may
    // still call it after this returns, so what that handler uses must live long enough.
    std::lock_guard guard(d->handlerMutex);
    d->handler = std::move(handler);
}

std::uint32_t PipeWireCueEngine::nodeId() const {
    if (!d->loop()) return 0;
    pw_thread_loop_lock(d->loop());
    const std::uint32_t id = d->stream ? pw_stream_get_node_id(d->stream) : 0;
    pw_thread_loop_unlock(d->loop());
    // A stream the server has not yet given a node reports an invalid id, which callers see as 0,
    // just as with no stream.
    return id == SPA_ID_INVALID ? 0 : id;
}

}  // namespace quorvin::platform::audio
