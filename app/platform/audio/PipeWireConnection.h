#pragma once
// One client connection to the PipeWire server on a thread loop of its own: the loop, a context
// with the real-time client configuration, the core with its sync replies and its fatal error, and
// the registry. The audio system and the cue engine each own one and build their objects on it.
// Every call whose name ends in "Locked" expects the loop lock held.
//
// The server restarts in ordinary use (a package upgrade, a user mending a Bluetooth device, a
// crash). After a failed attempt the next one waits a back-off (0.25 s, doubling to 2 s), so that a
// missing server costs no busy retrying and a returning one is found within two seconds.
#include <pipewire/pipewire.h>

#include <atomic>
#include <chrono>
#include <functional>

namespace quorvin::platform::audio {

class PipeWireConnection {
public:
    explicit PipeWireConnection(const char* threadName) : m_threadName(threadName) {}
    ~PipeWireConnection() { shutdown({}); }
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    // Starts the loop's thread; false when it cannot run, leaving no loop (a later call tries again).
    bool startLoop();
    pw_thread_loop* loop() const noexcept { return m_loop; }

    // Under the loop lock: runs `releaseLocked` (the owner's objects go first), then disconnects;
    // then stops the thread and frees the context and the loop. Nothing is left to call back.
    void shutdown(const std::function<void()>& releaseLocked);

    // Connects the core and subscribes `events` (which must outlive the connection) to the registry
    // with `data`. False when no context or no core could be made, and, without trying, while the
    // back-off after a failed attempt runs.
    bool connectLocked(const pw_registry_events& events, void* data);
    // Keeps the connection without being asked: once a connection was lost or an attempt failed,
    // `reconnectLocked` (the owner's own connect, which calls connectLocked) runs on the loop thread,
    // with the back-off, until it returns true. Call once, after startLoop.
    void keepConnectedLocked(std::function<bool()> reconnectLocked);
    // The registry and the core go; the context stays for the next connection.
    void disconnectLocked();
    // Waits until the server has answered every request sent so far; false on a lost connection or
    // when `timeoutSeconds` pass first.
    bool roundtripLocked(double timeoutSeconds);

    bool connected() const noexcept { return m_core != nullptr && !m_failed; }
    bool failed() const noexcept { return m_failed; }   // the server closed the connection
    pw_context* context() const noexcept { return m_context; }
    pw_core* core() const noexcept { return m_core; }
    pw_registry* registry() const noexcept { return m_registry; }

    static constexpr std::chrono::milliseconds kFirstRetry{250};
    static constexpr std::chrono::milliseconds kLongestRetry{2000};

private:
    void armRetryLocked();

    const char* m_threadName;
    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_registry* m_registry = nullptr;
    spa_hook m_coreListener{};
    spa_hook m_registryListener{};
    int m_doneSeq = -1;                  // loop thread
    std::atomic<bool> m_failed{false};   // written on the loop thread, read anywhere
    std::chrono::steady_clock::time_point m_nextAttempt{};
    std::chrono::milliseconds m_retryDelay = kFirstRetry;
    std::function<bool()> m_reconnect;   // loop thread
    spa_source* m_retryTimer = nullptr;
};

}  // namespace quorvin::platform::audio
