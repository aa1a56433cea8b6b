#pragma once
// Follows the media source about once per second with little cost: each observation is two request
// lines to one long-lived "--serve" child of the now-playing helper, one for the owner and one for
// the audio process list, both bounded by one deadline; no process is started while it serves.
//
// Every failure is a nullopt observation and stops the child, so the next read starts afresh. The
// child and its pipes are touched only on the reader's own serial worker thread.
#include "app/handoff/MediaSourceObservation.h"

#include <QFuture>
#include <QThreadPool>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quorvin::handoff {

class PersistentNowPlayingScout {
public:
    // Every read captures the value and gives up once it has changed.
    struct Generation {
        std::mutex lock;
        std::uint64_t value = 0;
    };

    // One per read; cancelling makes the read give up at its next check.
    class Cancellation {
    public:
        void cancel();
        bool cancelled() const;

    private:
        mutable std::mutex m_lock;
        bool m_cancelled = false;
    };

    static constexpr double kDefaultTimeoutSeconds = 3.0;
    static constexpr double kMinimumTimeoutSeconds = 0.05;
    // Non-finite → 3.0; otherwise clamped to 0.05 ... 3.0 seconds.
    static double clampTimeout(double seconds);

    // helper: the NowPlayingScout program; nullopt makes every read fail without starting anything.
    explicit PersistentNowPlayingScout(std::optional<std::string> helper, double timeoutSeconds = kDefaultTimeoutSeconds);
    // Invalidates, then waits for the worker to finish its stop.
    ~PersistentNowPlayingScout();
    PersistentNowPlayingScout(const PersistentNowPlayingScout&) = delete;
    PersistentNowPlayingScout& operator=(const PersistentNowPlayingScout&) = delete;

    // What a read asks the server for: the owner and the audio process list, or the owner alone
    // (one request; the observation's sources stay absent), for a caller that needs no more.
    enum class Scope { ownerAndSources, ownerOnly };

    // One observation, or nullopt when cancelled, overtaken by invalidate(), or failed. The future
    // always finishes with a value; it never reports cancellation itself.
    QFuture<std::optional<MediaSourceObservation>> read(std::shared_ptr<Cancellation> cancellation = nullptr,
                                                        Scope scope = Scope::ownerAndSources);

    // Makes every read in flight or queued fail and stops the child. Takes the generation lock
    // itself: do not hold it around the call.
    void invalidate();

    double timeoutSeconds() const;

    class Worker;

private:
    Generation m_generation;
    QThreadPool m_queue;  // one thread: the serial queue of the worker
    std::unique_ptr<Worker> m_worker;
};

}  // namespace quorvin::handoff
