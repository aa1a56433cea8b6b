/*
 * Gives tests a private PipeWire to work against, plus clients that measure and change its graph.
 * One class starts a D-Bus daemon, PipeWire and WirePlumber in a temporary directory and points
 * this process's environment there, so clients made later in the process connect to that server.
 * Others capture what a sink receives, read a driver's cycle length and create sinks under a freed
 * id. The clients each run a PipeWire thread loop: its callbacks fill in shared state, and the
 * calling thread holds the loop's lock while it touches PipeWire objects.
 */
#include "tests/app/platform/audio/HeadlessPipeWire.h"

#include "app/platform/audio/PipeWireProfile.h"

#include <pipewire/extensions/profiler.h>
#include <pipewire/impl.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quorvin::testing {
namespace {

using namespace std::chrono_literals;

// Polls every 20 ms and asks once more after the deadline, so a condition that came true during
// the last sleep still counts.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// Starts argv[0] from PATH with the current environment; 0 when it cannot be started.
pid_t spawnProgram(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions) {
    // posix_spawnp wants a null-terminated array of non-const pointers. They point into `argv`,
    // which outlives the call.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) == 0 ? pid : 0;
}

// Runs a program and returns what it wrote to standard output, with its errors discarded. The
// result is empty when the pipe or the program could not be made; the exit status is not reported.
std::string runCapture(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const pid_t pid = spawnProgram(argv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, otherwise the pipe stays open after the child ends
    // and the read loop below would wait forever.
    close(pipeFds[1]);
    std::string out;
    if (pid > 0) {
        char buffer[4096];
        // Reads to the end before waiting for the child. The other way round, a child with more
        // output than the pipe holds would block on writing while the parent blocks on its exit.
        for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(pipeFds[0]);
    return out;
}

}  // namespace

// Builds the directory tree, configuration and environment first and starts the programs after,
// since they read all of these at startup. A step that fails leaves its reason in `m_failure` and
// ends the constructor; the tests check that failure() is empty before going on.
HeadlessPipeWire::HeadlessPipeWire(bool builtInSpeakers, bool speakersDrive, bool testClock, std::uint32_t maxQuantum) {
    char pattern[] = "/tmp/quorvin-pw-XXXXXX";
    if (!mkdtemp(pattern)) {
        m_failure = "no temporary folder";
        return;
    }
    m_directory = pattern;
    const std::string runtime = m_directory + "/runtime";
    const std::string config = m_directory + "/config";
    mkdir(runtime.c_str(), 0700);
    std::filesystem::create_directories(config + "/pipewire/pipewire.conf.d");
    std::filesystem::create_directories(m_directory + "/state");
    std::filesystem::create_directories(m_directory + "/data");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // well before PipeWire looks for it.
    std::ofstream(config + "/pipewire/pipewire.conf.d/quorvin-test-speakers.conf")
        << "context.properties = { "
        << (testClock ? "default.clock.quantum = 256 default.clock.min-quantum = 64 " : "")
        << (maxQuantum ? "default.clock.max-quantum = " + std::to_string(maxQuantum) + " " : std::string()) << "}\n"
        << R"(
context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = ")" << kSpeakers << R"("
      node.description = "Test Speakers"
      media.class = "Audio/Sink"
      audio.position = [ FL FR ]
      )" << (builtInSpeakers ? "device.form-factor = internal" : "device.bus = usb") << R"(
      priority.session = 1000
      )" << (speakersDrive ? "priority.driver = 1000" : "") << R"(
    }
  }
]
)";
    // Set in this process rather than just for the children, because the PipeWire clients inside
    // the tests must find the same server. The settings are process-wide, so of two instances
    // alive together the later one would receive new clients.
    setenv("HOME", m_directory.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("PIPEWIRE_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_STATE_HOME", (m_directory + "/state").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_directory + "/data").c_str(), 1);
    // An inherited value could name another server and take precedence over the private one.
    unsetenv("PIPEWIRE_REMOTE");
    const std::string bus = "unix:path=" + m_directory + "/bus";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);

    // --nofork keeps the daemon a direct child, so the recorded pid is the one to stop and reap.
    // Its socket file shows that it is ready for the programs that follow.
    if (!spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, "dbus.log") ||
        !waitFor([&] { return std::filesystem::exists(m_directory + "/bus"); }, 10s)) {
        m_failure = "dbus-daemon did not start";
        return;
    }
    // A program that failed to start has already left its own reason; the text here is for the
    // case where both run but the default sink was not chosen in time.
    if (!startServer() && m_failure.empty()) m_failure = "wireplumber never chose the test speakers as default sink";
}

// Starts PipeWire and waits for its socket before WirePlumber, which has to connect to it. True
// means more than running processes: the test speakers are the default sink, so streams have
// somewhere to go.
bool HeadlessPipeWire::startServer() {
    const std::string socket = m_directory + "/runtime/pipewire-0";
    m_pipewire = spawn({"pipewire"}, "pipewire.log");
    if (!m_pipewire || !waitFor([&] { return std::filesystem::exists(socket); }, 10s)) {
        m_failure = "pipewire did not start";
        return false;
    }
    m_wireplumber = spawn({"wireplumber"}, "wireplumber.log");
    if (!m_wireplumber) {
        m_failure = "wireplumber did not start";
        return false;
    }
    return waitFor(
        [&] {
            // Asks through the command-line tool on each poll and looks for the sink's name in the
            // printed metadata, so this holds once the session manager has made its choice.
            return runCapture({"pw-metadata", "0", "default.audio.sink"}).find(kSpeakers) != std::string::npos;
        },
        20s);
}

// Takes down the session manager before the server it is connected to and leaves the D-Bus daemon
// running, so startServer can be called again in the same directory.
void HeadlessPipeWire::stopServer() {
    for (const pid_t pid : {m_wireplumber, m_pipewire}) {
        stop(pid);
        std::erase(m_children, pid);  // reaped: its number may soon be another process's
    }
    m_wireplumber = m_pipewire = 0;
    // A killed server leaves its socket behind; the next start waits for a socket of its own.
    std::error_code ignored;
    std::filesystem::remove(m_directory + "/runtime/pipewire-0", ignored);
}

// Leaves PipeWire itself running without its policy. Setting the pid to 0 makes a later stopServer
// skip it, as stop ignores pids that are not positive.
void HeadlessPipeWire::stopSessionManager() {
    stop(m_wireplumber);
    std::erase(m_children, m_wireplumber);
    m_wireplumber = 0;
}

HeadlessPipeWire::~HeadlessPipeWire() {
    // In reverse order of starting, so programs go before the servers they depend on. The
    // directory is removed afterwards, when the children no longer write into it.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) stop(*it);
    if (!m_directory.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
    }
}

// Starts a child with its output in a log inside the test directory and remembers the pid for the
// destructor. Starting the same program again empties its earlier log. Returns 0 on failure, which
// callers test as false.
pid_t HeadlessPipeWire::spawn(const std::vector<std::string>& argv, const std::string& logName) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = m_directory + "/" + logName;
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Has to come after the open above: it copies whatever descriptor 1 is at that point, and that
    // must be the log already.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const pid_t pid = spawnProgram(argv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid <= 0) return 0;
    m_children.push_back(pid);
    return pid;
}

// Ends a child and reaps it, so that no zombie is left. It asks with SIGTERM, polls for about 100
// × 20 ms = 2 s and then uses SIGKILL, which cannot be ignored, so the last blocking wait comes to
// an end.
void HeadlessPipeWire::stop(pid_t pid) {
    if (pid <= 0) return;
    int status = 0;
    // A child that has already exited is reaped here without being sent a signal.
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

std::string HeadlessPipeWire::writeTone(double frequency, double amplitude, double seconds, int rate) {
    return writeSignal("tone", seconds, rate, [=](std::size_t frame) {
        return float(amplitude * std::sin(2.0 * M_PI * frequency * double(frame) / rate));
    });
}

// The tone's phase counts from the end of the silence, so the first sounding sample is 0 and there
// is no jump at the seam.
std::string HeadlessPipeWire::writeToneAfterSilence(double silentSeconds, double frequency, double amplitude,
                                                    double seconds) {
    constexpr int rate = 48000;
    const auto silent = std::size_t(silentSeconds * rate);
    return writeSignal("tone", silentSeconds + seconds, rate, [=](std::size_t frame) {
        return frame < silent ? 0.0f : float(amplitude * std::sin(2.0 * M_PI * frequency * double(frame - silent) / rate));
    });
}

// Writes clicks one millisecond wide, one per interval, with the first half an interval in. For
// 0.5 s at 48000 Hz the period is 24000 frames and the width 48: frame 12000 gives (12000 + 12000)
// % 24000 = 0, where the click begins. The interval must span at least one frame, as the period is
// a divisor.
std::string HeadlessPipeWire::writeClicks(double interval, double seconds, int rate) {
    const auto period = std::size_t(interval * rate);
    const auto width = std::size_t(rate / 1000);
    return writeSignal("clicks", seconds, rate, [=](std::size_t frame) {
        return (frame + period / 2) % period < width ? 0.9f : 0.0f;
    });
}

// Writes a stereo 16-bit WAV by asking `sample` for the value of each frame, used for both
// channels. Returns the path, or an empty string when the file cannot be opened.
std::string HeadlessPipeWire::writeSignal(const std::string& name, double seconds, int rate,
                                          const std::function<float(std::size_t)>& sample) {
    // The counter keeps names apart, so two tones from one test do not overwrite each other.
    const std::string path = m_directory + "/" + name + "-" + std::to_string(++m_tones) + ".wav";
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return {};
    const auto frames = std::size_t(seconds * rate);
    std::vector<float> block(2 * 4800);
    for (std::size_t done = 0; done < frames;) {
        // Works in blocks of 4800 frames to keep memory small for long signals; the last block
        // holds what is left, such as 2400 frames for 1.5 blocks.
        const std::size_t n = std::min<std::size_t>(4800, frames - done);
        for (std::size_t i = 0; i < n; ++i) {
            const float s = sample(done + i);
            block[2 * i] = s;
            block[2 * i + 1] = s;
        }
        sf_writef_float(file, block.data(), sf_count_t(n));
        done += n;
    }
    sf_close(file);
    return path;
}

// State shared between the stream's process callback and the test. `sum` and `count` belong to the
// callback alone, and finished readings leave it through the atomics, so reading a level takes no
// lock.
struct SinkMonitor::Impl {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    std::atomic<bool> connected{false};
    double sum = 0;
    std::uint64_t count = 0;
    std::atomic<double> lastRms{0};
    std::atomic<std::uint64_t> windows{0};
    // At 48 kHz this is one reading every 0.1 s.
    std::uint32_t windowFrames = 4800;
    // A recording: the main thread sizes it and arms it; the process callback fills it and disarms.
    std::vector<float> recording;
    // Not atomic: whoever holds the recording owns this and the vector, and `recordingArmed` hands
    // them over.
    std::size_t recorded = 0;
    std::atomic<bool> recordingArmed{false};

    // Runs for each buffer the sink's monitor delivers. It copies samples into a recording if one
    // is armed, then adds them to the running level.
    static void onProcess(void* data) {
        auto* self = static_cast<Impl*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
        if (!buffer) return;
        spa_buffer* spa = buffer->buffer;
        if (spa->n_datas >= 1 && spa->datas[0].data && spa->datas[0].chunk) {
            const auto* samples = static_cast<const float*>(spa->datas[0].data);
            // The stream is asked for planar float, so the first data block is one channel, and
            // its size in bytes over four gives the frames. The level and the recording are thus
            // those of the left channel.
            const std::uint32_t n = spa->datas[0].chunk->size / sizeof(float);
            if (self->recordingArmed.load(std::memory_order_acquire)) {
                // Limited to the room left, so a buffer that overlaps the end of the recording is
                // cut there.
                const std::size_t take = std::min<std::size_t>(n, self->recording.size() - self->recorded);
                std::copy(samples, samples + take, self->recording.begin() + std::ptrdiff_t(self->recorded));
                self->recorded += take;
                // The release makes the copied samples visible to record(), which reads the flag
                // with acquire.
                if (self->recorded == self->recording.size()) self->recordingArmed.store(false, std::memory_order_release);
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                self->sum += double(samples[i]) * samples[i];
                // A window may end in the middle of a buffer: with 1024 frames per buffer it
                // closes 704 frames into the fifth, and the remaining 320 start the next one.
                if (++self->count == self->windowFrames) {
                    self->lastRms.store(std::sqrt(self->sum / double(self->count)));
                    // Counted after the level is stored, so a reader that sees the new count also
                    // finds that window's level or a later one.
                    self->windows.fetch_add(1);
                    self->sum = 0;
                    self->count = 0;
                }
            }
        }
        // Buffers go back even when they held nothing usable, otherwise the stream would run out
        // of them.
        pw_stream_queue_buffer(self->stream, buffer);
    }
};

// Connects a capture stream to the monitor side of the named sink. A failing step leaves a null
// pointer that the next ones check, so the outcome shows in connected() instead of an exception.
SinkMonitor::SinkMonitor(const std::string& sinkName) : d(std::make_unique<Impl>()) {
    pw_init(nullptr, nullptr);
    d->loop = pw_thread_loop_new("sink-monitor", nullptr);
    pw_thread_loop_start(d->loop);
    // The loop's thread is already running, so its lock is held until everything is set up.
    pw_thread_loop_lock(d->loop);
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Production", PW_KEY_STREAM_CAPTURE_SINK, "true",
                                             PW_KEY_NODE_NAME, "quorvin-test-sink-monitor", nullptr);
    pw_properties_set(props, PW_KEY_TARGET_OBJECT, sinkName.c_str());
    // The monitor stays on its sink when the default output changes.
    pw_properties_set(props, PW_KEY_NODE_DONT_RECONNECT, "true");
    // Static because the listener keeps a pointer to this table for as long as the stream lives.
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = &Impl::onProcess;
        return e;
    }();
    d->context = pw_context_new(pw_thread_loop_get_loop(d->loop),
                                pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    d->core = d->context ? pw_context_connect(d->context, nullptr, 0) : nullptr;
    d->stream = d->core ? pw_stream_new(d->core, "quorvin-test-sink-monitor", props) : nullptr;
    if (d->stream) pw_stream_add_listener(d->stream, &d->listener, &events, d.get());
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32P;
    info.rate = 48000;
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // AUTOCONNECT lets the session manager link the stream to its target, MAP_BUFFERS makes the
    // sample memory readable through the data pointers, and RT_PROCESS runs the callback on the
    // real-time thread.
    const int rc = !d->stream ? -1 : pw_stream_connect(d->stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                                     pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                     PW_STREAM_FLAG_RT_PROCESS),
                                     params, 1);
    // Says that the connect request was accepted; samples arrive later, which waitWindows and
    // waitLevel allow for.
    d->connected = rc >= 0;
    pw_thread_loop_unlock(d->loop);
}

// Takes down the stream, core and context in reverse order of creation, under the lock. The lock
// must be released before the stop, which waits for the loop's thread, and that thread may need
// the lock to finish.
SinkMonitor::~SinkMonitor() {
    pw_thread_loop_lock(d->loop);
    if (d->stream) pw_stream_destroy(d->stream);
    if (d->core) pw_core_disconnect(d->core);
    if (d->context) pw_context_destroy(d->context);
    pw_thread_loop_unlock(d->loop);
    pw_thread_loop_stop(d->loop);
    pw_thread_loop_destroy(d->loop);
}

bool SinkMonitor::connected() const { return d->connected; }
double SinkMonitor::rms() const { return d->lastRms.load(); }
std::uint64_t SinkMonitor::windows() const { return d->windows.load(); }
bool SinkMonitor::waitWindows(std::uint64_t count, double timeoutSeconds) const {
    // Counts from now on, so windows completed before the call do not satisfy it.
    const auto target = windows() + count;
    return waitFor([&] { return windows() >= target; }, std::chrono::milliseconds(int(timeoutSeconds * 1000)));
}

// Waits for a fresh window before each comparison and tries up to 60 times, about 6 s while audio
// flows. Early windows that mix an old and a new level simply fail to match and are passed over.
bool SinkMonitor::waitLevel(double expected, double tolerance) const {
    for (int i = 0; i < 60; ++i) {
        waitWindows(1, 2.0);
        if (std::abs(rms() - expected) <= tolerance) return true;
    }
    return false;
}

// Returns the next `seconds` of the left channel, or nothing if a recording is still armed or the
// audio does not arrive in time.
std::vector<float> SinkMonitor::record(double seconds) const {
    if (d->recordingArmed.load(std::memory_order_acquire)) return {};
    d->recording.assign(std::size_t(seconds * 48000), 0.0f);
    d->recorded = 0;
    // The size and position are written before this release store, so the callback sees both once
    // it finds the flag set. From here until it is cleared, the vector belongs to the callback.
    d->recordingArmed.store(true, std::memory_order_release);
    // Allows twice the length plus 2 s: a one-second recording may take up to 4 s.
    const bool done = waitFor([&] { return !d->recordingArmed.load(std::memory_order_acquire); },
                              std::chrono::milliseconds(int(seconds * 2000) + 2000));
    if (!done) {
        // The callback may still be writing: wait for it to finish the buffer it is in.
        d->recordingArmed.store(false, std::memory_order_release);
        std::this_thread::sleep_for(100ms);
        return {};
    }
    return d->recording;
}

std::string runAndCapture(const std::vector<std::string>& argv) { return runCapture(argv); }

// Reads how many frames the named driver handles per cycle from the server's profiler, or gives
// nothing if no matching report comes before the timeout. The registry announces the profiler, its
// callback binds it, and each report then goes through forEachDriverCycle. The callbacks capture
// nothing and reach the local Reader through their data pointer.
std::optional<std::uint32_t> driverQuantum(const std::string& driverName, double timeoutSeconds) {
    struct Reader {
        pw_thread_loop* loop = nullptr;
        pw_registry* registry = nullptr;
        pw_proxy* profiler = nullptr;
        spa_hook registryListener{}, profilerListener{};
        std::string name;
        std::optional<std::uint32_t> quantum;
    } reader;
    reader.name = driverName;
    pw_init(nullptr, nullptr);
    reader.loop = pw_thread_loop_new("driver-quantum", nullptr);
    pw_context* context = pw_context_new(pw_thread_loop_get_loop(reader.loop), nullptr, 0);
    // The profiler's messages are understood only with its module loaded on our side too.
    if (context) pw_context_load_module(context, PW_EXTENSION_MODULE_PROFILER, nullptr, nullptr);
    pw_thread_loop_start(reader.loop);
    pw_thread_loop_lock(reader.loop);
    pw_core* core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
    if (core) {
        reader.registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
        static const pw_registry_events registryEvents = [] {
            pw_registry_events events{};
            events.version = PW_VERSION_REGISTRY_EVENTS;
            events.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict*) {
                auto* r = static_cast<Reader*>(data);
                // Binds the first profiler announced and passes over the other objects in the
                // graph.
                if (r->profiler || !type || std::strcmp(type, PW_TYPE_INTERFACE_Profiler) != 0) return;
                r->profiler = static_cast<pw_proxy*>(pw_registry_bind(r->registry, id, type, PW_VERSION_PROFILER, 0));
                if (!r->profiler) return;
                static const pw_profiler_events profilerEvents = [] {
                    pw_profiler_events events{};
                    events.version = PW_VERSION_PROFILER_EVENTS;
                    events.profile = [](void* data, const spa_pod* pod) {
                        auto* r = static_cast<Reader*>(data);
                        platform::audio::forEachDriverCycle(pod, [r](const platform::audio::DriverCycle& cycle) {
                            if (cycle.driverName == r->name) r->quantum = cycle.frames;
                        });
                        // Wakes the waiting thread after each report, whether or not it named the
                        // driver; that thread checks for itself.
                        pw_thread_loop_signal(r->loop, false);
                    };
                    return events;
                }();
                pw_proxy_add_object_listener(r->profiler, &r->profilerListener, &profilerEvents, r);
            };
            return events;
        }();
        pw_registry_add_listener(reader.registry, &reader.registryListener, &registryEvents, &reader);
        // The timed wait below gives up the loop's lock while it sleeps, which is what lets the
        // callbacks run. It wakes at least once a second to look at the deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        while (!reader.quantum && std::chrono::steady_clock::now() < deadline) pw_thread_loop_timed_wait(reader.loop, 1);
    }
    // The hooks live inside the local Reader, so they are unlinked before their proxies go and
    // well before this function returns.
    if (reader.profiler) {
        spa_hook_remove(&reader.profilerListener);
        pw_proxy_destroy(reader.profiler);
    }
    if (reader.registry) {
        spa_hook_remove(&reader.registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(reader.registry));
    }
    if (core) pw_core_disconnect(core);
    // Unlocked for the stop, which joins the loop's thread; the context is destroyed after that,
    // when nothing runs on the loop.
    pw_thread_loop_unlock(reader.loop);
    pw_thread_loop_stop(reader.loop);
    if (context) pw_context_destroy(context);
    pw_thread_loop_destroy(reader.loop);
    return reader.quantum;
}

// Connection and bookkeeping behind the sink maker. The methods whose names end in Locked expect
// the caller to hold the loop's lock, which they give up while waiting.
struct SinkMaker::Impl {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook coreListener{}, registryListener{};
    std::set<std::uint32_t> listed;  // the graph's objects as the registry told them
    int pending = -1;
    bool synced = false;

    // Sends a sync after what was asked for and waits until the server answered it and `done` holds.
    bool syncLocked(const std::function<bool()>& done) {
        synced = false;
        // The server answers requests in order, so its reply with this number means the earlier
        // ones were handled. The lock is held from here to the wait, so the reply cannot be looked
        // at before `pending` is set.
        pending = pw_core_sync(core, PW_ID_CORE, 0);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while ((!synced || !done()) && std::chrono::steady_clock::now() < deadline) pw_thread_loop_timed_wait(loop, 1);
        return synced && done();
    }

    // Makes a lingering null sink (it outlives its proxy and this client); its id, 0 on failure.
    std::uint32_t makeSinkLocked(const std::string& sinkName) {
        // Filled in by the bound event below. As it is a local, the listener has to be removed
        // before returning.
        std::uint32_t bound = 0;
        spa_hook sinkListener{};
        pw_properties* props = pw_properties_new(
            PW_KEY_FACTORY_NAME, "support.null-audio-sink", PW_KEY_MEDIA_CLASS, "Audio/Sink", "audio.position", "[FL FR]",
            PW_KEY_OBJECT_LINGER, "true", PW_KEY_DEVICE_BUS, "bluetooth", nullptr);
        pw_properties_set(props, PW_KEY_NODE_NAME, sinkName.c_str());
        // The properties are sent along with the request, so they can be freed right after it.
        auto* sink = static_cast<pw_proxy*>(pw_core_create_object(core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
        pw_properties_free(props);
        if (!sink) return 0;
        static const pw_proxy_events sinkEvents = [] {
            pw_proxy_events events{};
            events.version = PW_VERSION_PROXY_EVENTS;
            events.bound = [](void* data, std::uint32_t globalId) { *static_cast<std::uint32_t*>(data) = globalId; };
            return events;
        }();
        pw_proxy_add_listener(sink, &sinkListener, &sinkEvents, &bound);
        // The result is not needed: on a timeout `bound` is still 0, the failure value.
        syncLocked([&] { return bound != 0; });
        spa_hook_remove(&sinkListener);
        pw_proxy_destroy(sink);
        return bound;
    }
};

// Connects to the server and follows its list of objects. If any step fails, the registry stays
// null, and replace and succeed then answer 0.
SinkMaker::SinkMaker() : d(std::make_unique<Impl>()) {
    pw_init(nullptr, nullptr);
    d->loop = pw_thread_loop_new("sink-maker", nullptr);
    d->context = pw_context_new(pw_thread_loop_get_loop(d->loop), nullptr, 0);
    pw_thread_loop_start(d->loop);
    pw_thread_loop_lock(d->loop);
    d->core = d->context ? pw_context_connect(d->context, nullptr, 0) : nullptr;
    d->registry = d->core ? pw_core_get_registry(d->core, PW_VERSION_REGISTRY, 0) : nullptr;
    if (d->registry) {
        static const pw_core_events coreEvents = [] {
            pw_core_events events{};
            events.version = PW_VERSION_CORE_EVENTS;
            events.done = [](void* data, std::uint32_t, int seq) {
                auto* impl = static_cast<Impl*>(data);
                // Replies to other syncs carry other numbers and do not count.
                if (seq == impl->pending) impl->synced = true;
                pw_thread_loop_signal(impl->loop, false);
            };
            return events;
        }();
        static const pw_registry_events registryEvents = [] {
            pw_registry_events events{};
            events.version = PW_VERSION_REGISTRY_EVENTS;
            events.global = [](void* data, std::uint32_t id, std::uint32_t, const char*, std::uint32_t, const spa_dict*) {
                static_cast<Impl*>(data)->listed.insert(id);
            };
            events.global_remove = [](void* data, std::uint32_t id) {
                auto* impl = static_cast<Impl*>(data);
                impl->listed.erase(id);
                pw_thread_loop_signal(impl->loop, false);
            };
            return events;
        }();
        pw_core_add_listener(d->core, &d->coreListener, &coreEvents, d.get());
        pw_registry_add_listener(d->registry, &d->registryListener, &registryEvents, d.get());
        // One round trip, so the objects that already exist are in `listed` before the first call
        // to succeed.
        d->syncLocked([] { return true; });
    }
    pw_thread_loop_unlock(d->loop);
}

// Both listeners were added only with a registry, so the same condition guards their removal.
SinkMaker::~SinkMaker() {
    pw_thread_loop_lock(d->loop);
    if (d->registry) {
        spa_hook_remove(&d->registryListener);
        spa_hook_remove(&d->coreListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(d->registry));
    }
    if (d->core) pw_core_disconnect(d->core);
    pw_thread_loop_unlock(d->loop);
    pw_thread_loop_stop(d->loop);
    if (d->context) pw_context_destroy(d->context);
    pw_thread_loop_destroy(d->loop);
}

// Removes object `id` and makes a sink at once, so that the sink can take the freed id. Returns
// the id it really got, or 0 on failure.
std::uint32_t SinkMaker::replace(std::uint32_t id, const std::string& sinkName) {
    if (!d->registry) return 0;
    pw_thread_loop_lock(d->loop);
    // Both requests go out together, so no other client's object comes between them and takes the
    // freed id first.
    pw_registry_destroy(d->registry, id);
    const auto made = d->makeSinkLocked(sinkName);
    pw_thread_loop_unlock(d->loop);
    return made;
}

// Leaves the removal of `id` to someone else and makes the sink once the registry reports it gone.
// Gives up with 0 if it is still listed after 5 s; an id that is not listed counts as gone, so the
// sink is made right away.
std::uint32_t SinkMaker::succeed(std::uint32_t id, const std::string& sinkName) {
    if (!d->registry) return 0;
    pw_thread_loop_lock(d->loop);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (d->listed.contains(id) && std::chrono::steady_clock::now() < deadline) pw_thread_loop_timed_wait(d->loop, 1);
    const auto made = d->listed.contains(id) ? 0 : d->makeSinkLocked(sinkName);
    pw_thread_loop_unlock(d->loop);
    return made;
}

// The temporary maker disconnects at the end of the statement, and the sink stays because it
// lingers.
std::uint32_t replaceWithSink(std::uint32_t id, const std::string& sinkName) { return SinkMaker().replace(id, sinkName); }

}  // namespace quorvin::testing
