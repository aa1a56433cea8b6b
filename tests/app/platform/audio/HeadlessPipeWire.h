#pragma once
// A private PipeWire for one test: its own runtime folder, D-Bus session, pipewire daemon and
// wireplumber, with one null sink "quorvin-test-speakers" that stands for the machine's speakers.
// The test process's environment is pointed at it, so every PipeWire client the test makes (and
// every program it starts) talks to this graph only. Children are stopped at destruction.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvin::testing {

class HeadlessPipeWire {
public:
    static constexpr const char* kSpeakers = "quorvin-test-speakers";

    // builtInSpeakers: the speakers say they are the machine's own card (form factor "internal"),
    // else they say they are on USB. speakersDrive: the speakers rank as the graph's driver, as a
    // sound card does; else they carry no driver priority, as a sink made at run time with pw-cli.
    // testClock: the graph's default quantum is 256 frames (64 at least), short enough for the tests'
    // time-outs; else the graph keeps PipeWire's own clock settings, as a user's desktop does.
    // maxQuantum: when set, the longest cycle the graph may run (default.clock.max-quantum), as users
    // of Bluetooth and USB audio often raise it.
    explicit HeadlessPipeWire(bool builtInSpeakers = true, bool speakersDrive = true, bool testClock = true,
                              std::uint32_t maxQuantum = 0);
    ~HeadlessPipeWire();
    HeadlessPipeWire(const HeadlessPipeWire&) = delete;
    HeadlessPipeWire& operator=(const HeadlessPipeWire&) = delete;

    // Empty when the graph came up with the speakers as default sink, else what went wrong.
    const std::string& failure() const { return m_failure; }
    const std::string& directory() const { return m_directory; }

    // Stops wireplumber and the pipewire daemon, as a restart of the user's audio service does first;
    // every client loses its connection.
    void stopServer();
    // Stops wireplumber alone, as when the session manager crashed or restarts: the server runs on,
    // but nothing links new streams or follows the default metadata any more.
    void stopSessionManager();
    // Starts them again; false when the speakers did not come back as the default sink in time.
    bool startServer();
    // The pipewire daemon's pid (0 when it is not running), for a test that stops or kills it itself.
    pid_t serverProcess() const { return m_pipewire; }

    // Starts a program in the private graph's environment; returns its pid (0 on failure).
    pid_t spawn(const std::vector<std::string>& argv, const std::string& logName);
    static void stop(pid_t pid);

    // Writes a stereo 16-bit WAV of a sine tone and returns its path.
    std::string writeTone(double frequency, double amplitude, double seconds, int rate = 48000);
    // The same tone after `silentSeconds` of silence (a player that plays before it is heard).
    std::string writeToneAfterSilence(double silentSeconds, double frequency, double amplitude, double seconds);
    // Silence with a one-millisecond full-scale click every `interval` seconds, the first after half
    // an interval: the marks whose arrival at the speakers tells how late the sound comes.
    std::string writeClicks(double interval, double seconds, int rate = 48000);

private:
    std::string writeSignal(const std::string& name, double seconds, int rate, const std::function<float(std::size_t)>& sample);

    std::string m_directory;
    std::string m_failure;
    std::vector<pid_t> m_children;
    pid_t m_pipewire = 0;
    pid_t m_wireplumber = 0;
    int m_tones = 0;
};

// Runs a program of the graph's tools (pw-dump, pw-metadata) to its end and returns what it printed.
std::string runAndCapture(const std::vector<std::string>& argv);

// The quantum the graph's driver named `driverName` runs at now, as its profiler reports it (what
// pw-top shows); none when no profile of that driver came within the time-out (a driver at rest).
std::optional<std::uint32_t> driverQuantum(const std::string& driverName, double timeoutSeconds = 3);

// Removes node `id` and makes a null sink named `sinkName` in its place at once, as a Bluetooth
// headset's profile switch replaces one sink by another; the server then gives the new sink the
// freed id. Returns the new sink's id (0 on failure); it stays when this returns.
std::uint32_t replaceWithSink(std::uint32_t id, const std::string& sinkName);

// A client of the private graph, connected when made, that puts null sinks in the place of nodes.
// A client is an object of the graph too: one that connects just after a node left takes the freed
// id itself, so a test that wants a sink to take it makes the client beforehand.
class SinkMaker {
public:
    SinkMaker();
    ~SinkMaker();
    SinkMaker(const SinkMaker&) = delete;
    SinkMaker& operator=(const SinkMaker&) = delete;

    // Removes node `id` and makes a lingering null sink named `sinkName` at once (see replaceWithSink).
    std::uint32_t replace(std::uint32_t id, const std::string& sinkName);
    // Waits (up to 5 s) until node `id` has left the graph, then makes a lingering null sink named
    // `sinkName` at once, as a node made in that moment does; the server gives it the freed id when
    // nothing else took it first. Returns the new sink's id (0 on failure).
    std::uint32_t succeed(std::uint32_t id, const std::string& sinkName);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Records the level of a sink's monitor (what the sink receives) through a capture stream.
class SinkMonitor {
public:
    explicit SinkMonitor(const std::string& sinkName);
    ~SinkMonitor();
    bool connected() const;
    // RMS of the left channel over the last completed 100 ms window, and its count of windows.
    double rms() const;
    std::uint64_t windows() const;
    // Waits until `count` new windows completed (false on time-out).
    bool waitWindows(std::uint64_t count, double timeoutSeconds) const;
    // Waits (up to about a minute) until a window's level is within tolerance of the expected one.
    bool waitLevel(double expected, double tolerance) const;
    // The next `seconds` of the left channel as the sink received them, sample by sample; empty
    // when they did not arrive within twice that time and two seconds more.
    std::vector<float> record(double seconds) const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

}  // namespace quorvin::testing
