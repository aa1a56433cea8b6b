/*
 * Makes, watches and renews one client connection to a PipeWire server. An attempt through
 * connectLocked either yields a core and registry with their listeners or schedules the next
 * attempt; a broken pipe reported on the core marks the connection failed and arms the same timer.
 * Callbacks run on the loop thread and signal the loop, which is how roundtripLocked learns of its
 * reply. The loop must be started first, and the old core must be released through
 * disconnectLocked before another connect.
 */
#include "app/platform/audio/PipeWireConnection.h"

#include <cerrno>
#include <algorithm>
#include <chrono>

namespace quorvin::platform::audio {
namespace {

// The processing of our streams and filters runs in the graph's cycle, so their data thread must
// run with real-time priority like any audio client's: at normal priority a busy machine delays a
// cycle now and then, and a ring between two procedures runs dry. The real-time client
// configuration loads the module that raises that thread; where a PipeWire release no longer ships
// it, the default configuration does so itself.
pw_context* newRealtimeContext(pw_loop* loop) {
    if (auto* context = pw_context_new(loop, pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0))
        return context;
    return pw_context_new(loop, nullptr, 0);
}

}  // namespace

bool PipeWireConnection::startLoop() {
    if (m_loop) return true;
    pw_init(nullptr, nullptr);
    m_loop = pw_thread_loop_new(m_threadName, nullptr);
    // A loop whose thread did not start is destroyed at once, so a non-null m_loop means a running
    // thread to every later check.
    if (m_loop && pw_thread_loop_start(m_loop) < 0) {
        pw_thread_loop_destroy(m_loop);
        m_loop = nullptr;
    }
    return m_loop != nullptr;
}

void PipeWireConnection::shutdown(const std::function<void()>& releaseLocked) {
    if (!m_loop) return;
    pw_thread_loop_lock(m_loop);
    // The timer goes before the owner's objects, so no reconnect can build new ones during the
    // release.
    if (m_retryTimer) pw_loop_destroy_source(pw_thread_loop_get_loop(m_loop), m_retryTimer);
    m_retryTimer = nullptr;
    m_reconnect = nullptr;
    if (releaseLocked) releaseLocked();
    disconnectLocked();
    pw_thread_loop_unlock(m_loop);
    // Stopping joins the loop thread, which needs the lock to finish its iteration, so the lock is
    // released first.
    pw_thread_loop_stop(m_loop);
    if (m_context) pw_context_destroy(m_context);
    m_context = nullptr;
    pw_thread_loop_destroy(m_loop);
    m_loop = nullptr;
}

bool PipeWireConnection::connectLocked(const pw_registry_events& events, void* data) {
    using Clock = std::chrono::steady_clock;
    if (Clock::now() < m_nextAttempt) return false;
    if (!m_context) m_context = newRealtimeContext(pw_thread_loop_get_loop(m_loop));
    if (m_context) m_core = pw_context_connect(m_context, nullptr, 0);
    if (!m_core) {
        // Repeated failures wait 250, 500, 1000 and then 2000 ms each time; one success sets the
        // delay back to 250 ms.
        m_nextAttempt = Clock::now() + m_retryDelay;
        m_retryDelay = std::min(m_retryDelay * 2, kLongestRetry);
        armRetryLocked();
        return false;
    }
    m_nextAttempt = {};
    m_retryDelay = kFirstRetry;
    m_failed = false;
    static const pw_core_events coreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = [](void* data, std::uint32_t id, int seq) {
            auto* self = static_cast<PipeWireConnection*>(data);
            if (id == PW_ID_CORE) self->m_doneSeq = seq;
            pw_thread_loop_signal(self->m_loop, false);
        };
        e.error = [](void* data, std::uint32_t id, int, int res, const char*) {
            auto* self = static_cast<PipeWireConnection*>(data);
            // Only a broken pipe on the core ends the connection. Other errors just wake the
            // waiters, which check their own conditions again. The dead core stays allocated until
            // disconnectLocked, while connected() already answers false.
            if (id == PW_ID_CORE && res == -EPIPE) {
                self->m_failed = true;
                self->armRetryLocked();
            }
            pw_thread_loop_signal(self->m_loop, false);
        };
        return e;
    }();
    pw_core_add_listener(m_core, &m_coreListener, &coreEvents, this);
    m_registry = pw_core_get_registry(m_core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(m_registry, &m_registryListener, &events, data);
    return true;
}

void PipeWireConnection::disconnectLocked() {
    // The registry is a proxy of the core, so it goes first, and each listener is unhooked before
    // its object is destroyed.
    if (m_registry) {
        spa_hook_remove(&m_registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(m_registry));
        m_registry = nullptr;
    }
    if (m_core) {
        spa_hook_remove(&m_coreListener);
        pw_core_disconnect(m_core);
        m_core = nullptr;
    }
}

void PipeWireConnection::keepConnectedLocked(std::function<bool()> reconnectLocked) {
    m_reconnect = std::move(reconnectLocked);
    if (!m_retryTimer) {
        m_retryTimer = pw_loop_add_timer(
            pw_thread_loop_get_loop(m_loop),
            [](void* data, std::uint64_t) {
                auto* self = static_cast<PipeWireConnection*>(data);
                // A call from the owner may have reconnected before the timer fired, in which case
                // there is nothing to do.
                if (self->connected() || !self->m_reconnect) return;
                if (!self->m_reconnect()) self->armRetryLocked();
            },
            this);
    }
}

// Loop thread or lock held: the next reconnect runs when the back-off allows an attempt.
void PipeWireConnection::armRetryLocked() {
    if (!m_retryTimer || !m_reconnect) return;
    const auto wait = std::max(std::chrono::steady_clock::now(), m_nextAttempt) - std::chrono::steady_clock::now();
    // A zero time would disarm the timer, so a wait already over becomes 1 ns. After a lost
    // connection m_nextAttempt is still cleared, so the first retry comes at once; a wait of 1.5 s
    // becomes 1 s and 500000000 ns. The zero interval makes it fire once.
    const auto ns = std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count());
    timespec value{time_t(ns / 1000000000), long(ns % 1000000000)};
    timespec never{0, 0};
    pw_loop_update_timer(pw_thread_loop_get_loop(m_loop), m_retryTimer, &value, &never, false);
}

bool PipeWireConnection::roundtripLocked(double timeoutSeconds) {
    if (!connected()) return false;
    using Clock = std::chrono::steady_clock;
    const int seq = pw_core_sync(m_core, PW_ID_CORE, 0);
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    // The wait lets go of the lock so that the loop thread can deliver the reply; calling this on
    // the loop thread would block that delivery. Any signal wakes it, hence the repeated test. The
    // deadline is looked at only between waits of up to 1 s, so a 0.5 s timeout can take about a
    // second.
    while (m_doneSeq != seq) {
        if (m_failed || Clock::now() > deadline) return false;
        pw_thread_loop_timed_wait(m_loop, 1);
    }
    return true;
}

}  // namespace quorvin::platform::audio
