/*
 * Answers reads by exchanging JSON lines with a long-lived child over two pipes. A read captures
 * the generation on the caller's thread, queues a job on the one-thread pool and returns a future;
 * the job lets the worker start a child if none is held, ask for the owner and, if wanted, the
 * sources, and build the observation. A fault during the exchange leads to stop, which closes the
 * pipes and ends the child. The generation is shared between callers and the pool thread under its
 * lock, and invalidation raises it before queueing a stop.
 */
#include "app/handoff/PersistentNowPlayingScout.h"

#include "app/handoff/ChildOutputReader.h"
#include "app/support/ChildProcess.h"
#include "app/support/JsonNesting.h"

#include <QPromise>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace quorvin::handoff {
namespace {

using Clock = std::chrono::steady_clock;
using support::ChildProcess;

constexpr std::size_t kMaximumChildOutputBytes = 65'536;
constexpr double kTerminateGraceSeconds = 0.1;
constexpr double kKillGraceSeconds = 0.5;

// Resetting the caller's variable to -1 makes a repeated call do nothing, which matters because
// stop can run several times in a row.
void closeIfOpen(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A write into the pipe of a server that has gone must fail with EPIPE instead of ending the
// application: the worker thread keeps SIGPIPE blocked and takes a pending one off again.
// (Pipes have no per-descriptor no-SIGPIPE flag on Linux.)
void blockBrokenPipeSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void discardBrokenPipeSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec zero{0, 0};
    // With a zero timeout the call returns at once: the signal number if one was pending, -1 if
    // not, which ends the loop. It relies on SIGPIPE being blocked in this thread.
    while (sigtimedwait(&set, nullptr, &zero) > 0) {
    }
}

}  // namespace

// The child processes and their pipes; touched only on the serial queue.
class PersistentNowPlayingScout::Worker {
public:
    struct Owner {
        bool available = false;
        std::string bundleIdentifier;
        std::string parentApplicationBundleIdentifier;
    };

    Worker(std::optional<std::string> helper, double timeoutSeconds)
        : m_helper(std::move(helper)), m_timeout(timeoutSeconds) {}
    ~Worker() { stop(); }

    double timeout() const { return m_timeout; }

    std::optional<MediaSourceObservation> observe(const Cancellation& cancellation, Generation& generation,
                                                  std::uint64_t expected, Scope scope) {
        // One deadline covers the whole read, including the start of the child and both exchanges,
        // so the second exchange gets only the time the first one left.
        const auto deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_timeout));
        const auto current = [&] {
            std::lock_guard guard(generation.lock);
            return !cancellation.cancelled() && generation.value == expected;
        };
        // The standard checks: not cancelled, same generation, deadline not reached.
        const auto standard = [&] { return current() && Clock::now() < deadline; };
        // m_child is looked up at each call, so this can be defined before the child has been
        // started.
        const auto serving = [&] { return standard() && m_child && m_child->running(); };
        const auto fail = [this] {
            stop();
            return std::nullopt;
        };

        if (!current()) return std::nullopt;
        // Clears away a child that exited since the last read or survived an earlier stop. If it
        // still cannot be ended, the read fails rather than start a second child beside it.
        if (m_cleanupBlocked || (m_child && !m_child->running())) {
            stop();
            if (m_cleanupBlocked) return fail();
        }
        // The stop above may have used up time, so the deadline and generation are checked again
        // before a process is started.
        if (!standard()) return fail();
        if (!m_child && (!startServer() || !m_child)) return fail();
        if (m_input < 0 || m_output < 0) return fail();

        const auto ownerReply = exchange("owner", cancellation, current, serving, deadline);
        if (!ownerReply) return fail();
        const auto* ownerReading = member(*ownerReply, "owner");
        const auto owner = ownerReading != nullptr ? decodeOwner(*ownerReading) : std::nullopt;
        // An owner marked unavailable fails the read, so each observation returned from here has
        // available set to true.
        if (!owner || !owner->available) return fail();
        if (scope == Scope::ownerOnly) {
            MediaSourceObservation observation;
            observation.available = true;
            observation.bundleIdentifier = owner->bundleIdentifier;
            observation.parentApplicationBundleIdentifier = owner->parentApplicationBundleIdentifier;
            return observation;
        }

        // On a new worker the first full read sends {"owner":1} and then {"id":2}; both replies
        // must repeat their number under "id".
        const auto sourcesReply = exchange("id", cancellation, current, serving, deadline);
        if (!sourcesReply) return fail();
        const auto* sources = member(*sourcesReply, "sources");
        // The decoder would take null as an absent list, which is not an answer for a read that
        // asked for the sources.
        if (sources == nullptr || sources->is_null()) return fail();
        // The sources decode with the observation's own rules.
        const nlohmann::json combined{{"available", true},
                                      {"bundleIdentifier", owner->bundleIdentifier},
                                      {"parentApplicationBundleIdentifier", owner->parentApplicationBundleIdentifier},
                                      {"sources", *sources}};
        const auto observation = mediaSourceObservationFromJson(combined);
        if (!observation || !observation->sources) return fail();
        if (!serving()) return fail();
        return observation;
    }

    // The worker owns the pipe ends, so it closes them itself. The child then gets 0.1 s to end
    // after terminate and 0.5 s after kill, so a fault can hold the queue for about 0.6 s beyond
    // the read's own deadline. Without a child this only closes what is open and clears the
    // blocked flag.
    void stop() {
        closeIfOpen(m_input);
        closeIfOpen(m_output);
        if (m_child) {
            m_child->terminate();
            m_child->waitForExit(kTerminateGraceSeconds);
            m_child->kill();
            m_child->waitForExit(kKillGraceSeconds);
            // A child that outlived SIGKILL stays held; reads fail until a later stop ends it.
            if (!m_child->running()) m_child.reset();
        }
        m_cleanupBlocked = m_child.has_value();
    }

private:
    // One request line to the running server ({"<key>":N} with the next serial number) and its
    // reply, decoded; nullopt on any fault. The reply stream must be empty before the request:
    // anything there is left over or an end.
    template <typename Current, typename Serving>
    std::optional<nlohmann::json> exchange(const char* key, const Cancellation& cancellation, const Current& current,
                                           const Serving& serving, Clock::time_point deadline) {
        pollfd leftover{m_output, POLLIN, 0};
        // The zero timeout makes poll look without waiting. Hang-up and error are reported even
        // though only POLLIN is requested, so a closed stream is caught here as well as leftover
        // bytes, which would otherwise be read as the answer to the new request.
        if (::poll(&leftover, 1, 0) != 0 || leftover.revents != 0) return std::nullopt;
        if (!serving()) return std::nullopt;

        // Numbers start at 1 and return to 1 after the 64-bit maximum, so 0 is not sent. The count
        // carries on across restarts of the child.
        m_serial = m_serial == std::numeric_limits<std::uint64_t>::max() ? 1 : m_serial + 1;
        const std::string request = "{\"" + std::string(key) + "\":" + std::to_string(m_serial) + "}\n";
        if (!writeRequest(request, serving)) return std::nullopt;

        std::string reply;
        if (!readReply(reply, cancellation, current, deadline)) return std::nullopt;
        if (!serving()) return std::nullopt;

        // A successful readReply guarantees a final newline, so the reply is not empty and size()
        // - 1 cannot wrap.
        auto parsed = support::parseBoundedJson<nlohmann::json>(std::string_view(reply).substr(0, reply.size() - 1));
        if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
        const auto* id = member(parsed, "id");
        // The number ties the reply to its request. With 7 sent, a reply carrying 6, 7.0 or "7" is
        // refused.
        if (id == nullptr || !id->is_number_unsigned() || id->get<std::uint64_t>() != m_serial) return std::nullopt;
        return parsed;
    }

    static std::optional<Owner> decodeOwner(const nlohmann::json& parsed) {
        if (!parsed.is_object()) return std::nullopt;
        const auto* available = member(parsed, "available");
        const auto* bundle = member(parsed, "bundleIdentifier");
        const auto* parent = member(parsed, "parentApplicationBundleIdentifier");
        // Types are checked before get is called, since get throws on a mismatched type.
        if (available == nullptr || !available->is_boolean() || bundle == nullptr || !bundle->is_string() ||
            parent == nullptr || !parent->is_string())
            return std::nullopt;
        return Owner{available->get<bool>(), bundle->get<std::string>(), parent->get<std::string>()};
    }

    bool startServer() {
        if (!m_helper || m_child) return false;
        auto child = ChildProcess::start(
            {*m_helper, {"--serve"}, ChildProcess::Stream::pipe, ChildProcess::Stream::pipe, ChildProcess::Stream::null});
        if (!child) return false;
        // Non-blocking pipes return control to the write and read loops when full or empty, so
        // cancellation and the deadline are still noticed.
        if (!support::setNonBlocking(child->inputDescriptor()) || !support::setNonBlocking(child->outputDescriptor()))
            return false;  // the child goes with its object: killed and reaped
        // The members are set only after every step has succeeded, so a failed start leaves the
        // worker without a child or descriptors.
        m_input = child->takeInputDescriptor();
        m_output = child->takeOutputDescriptor();
        m_child = std::move(child);
        return true;
    }

    template <typename Serving>
    bool writeRequest(const std::string& request, const Serving& serving) {
        // A signal mask belongs to one thread, so it is set here on the writing thread; the
        // constructor runs on the caller's.
        blockBrokenPipeSignal();
        std::size_t written = 0;
        while (written < request.size()) {
            if (!serving()) return false;
            // A non-blocking write may take only part of the request; written marks where the next
            // one continues.
            const ssize_t n = ::write(m_input, request.data() + written, request.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                // Waits one short step for room in the pipe. The result of poll is not needed,
                // because the loop checks serving again and the next write shows whether there is
                // room.
                pollfd writable{m_input, POLLOUT, 0};
                ::poll(&writable, 1, static_cast<int>(kOutputPollStep.count()));
            } else {
                if (n < 0 && errno == EPIPE) discardBrokenPipeSignal();
                return false;
            }
        }
        return true;
    }

    // Collects one reply line; true when it ends with its first and only newline.
    template <typename Current>
    bool readReply(std::string& reply, const Cancellation& cancellation, const Current& current,
                   Clock::time_point deadline) {
        while (true) {
            if (!current() || !m_child || !m_child->running() || Clock::now() >= deadline) return false;
            const auto piece = readOutputPiece(m_output, reply, kMaximumChildOutputBytes);
            if (piece == OutputPiece::failed || piece == OutputPiece::overflow || piece == OutputPiece::endOfStream)
                return false;
            if (piece == OutputPiece::waiting) continue;
            // A reply may arrive in several pieces, which collect in reply until a newline
            // appears. Bytes after that newline make the read fail, since one request is answered
            // by exactly one line.
            if (const auto newline = reply.find('\n'); newline != std::string::npos)
                return newline == reply.size() - 1;
            if (cancellation.cancelled()) return false;
        }
    }

    std::optional<std::string> m_helper;
    double m_timeout;
    // Holds a value while a child is running or could not be ended.
    std::optional<ChildProcess> m_child;
    // Both descriptors are -1 whenever no pipe is open.
    int m_input = -1;
    int m_output = -1;
    std::uint64_t m_serial = 0;
    // True when the last stop could not end the child; no new child is started until a later stop
    // succeeds.
    bool m_cleanupBlocked = false;
};

void PersistentNowPlayingScout::Cancellation::cancel() {
    std::lock_guard guard(m_lock);
    m_cancelled = true;
}

bool PersistentNowPlayingScout::Cancellation::cancelled() const {
    std::lock_guard guard(m_lock);
    return m_cancelled;
}

double PersistentNowPlayingScout::clampTimeout(double seconds) {
    // This comes before the clamp because NaN would pass through std::clamp unchanged. Of the
    // finite values, 0.01 becomes 0.05 and 10 becomes 3.0.
    if (!std::isfinite(seconds)) return kDefaultTimeoutSeconds;
    return std::clamp(seconds, kMinimumTimeoutSeconds, kDefaultTimeoutSeconds);
}

PersistentNowPlayingScout::PersistentNowPlayingScout(std::optional<std::string> helper, double timeoutSeconds)
    : m_worker(std::make_unique<Worker>(std::move(helper), clampTimeout(timeoutSeconds))) {
    // A single thread runs the jobs one after another, which is why the worker needs no lock of
    // its own.
    m_queue.setMaxThreadCount(1);
    m_queue.setExpiryTimeout(-1);
}

PersistentNowPlayingScout::~PersistentNowPlayingScout() {
    // Queued jobs use this object and its worker. Raising the generation makes them give up early,
    // and the wait lets them end before the members are destroyed.
    invalidate();
    m_queue.waitForDone();
}

double PersistentNowPlayingScout::timeoutSeconds() const { return m_worker->timeout(); }

QFuture<std::optional<MediaSourceObservation>> PersistentNowPlayingScout::read(std::shared_ptr<Cancellation> cancellation,
                                                                              Scope scope) {
    if (!cancellation) cancellation = std::make_shared<Cancellation>();
    std::uint64_t expected = 0;
    {
        // Captured here and not in the job, so that an invalidate between this call and the job's
        // start still overtakes the read.
        std::lock_guard guard(m_generation.lock);
        expected = m_generation.value;
    }
    // QPromise can only be moved; sharing it lets the job that captures it be copied.
    auto promise = std::make_shared<QPromise<std::optional<MediaSourceObservation>>>();
    auto future = promise->future();
    promise->start();
    m_queue.start([this, promise, cancellation, expected, scope] {
        const auto current = [&] {
            std::lock_guard guard(m_generation.lock);
            return !cancellation->cancelled() && m_generation.value == expected;
        };
        std::optional<MediaSourceObservation> result;
        // A read cancelled or overtaken while still queued does not reach the worker, so it leaves
        // a running child alone.
        if (current()) {
            result = m_worker->observe(*cancellation, m_generation, expected, scope);
            // Cancellation or invalidation can come after the worker's last check, so a finished
            // result may still have to be dropped.
            if (!current()) {
                result.reset();
                m_worker->stop();
            }
        }
        promise->addResult(std::move(result));
        promise->finish();
    });
    return future;
}

void PersistentNowPlayingScout::invalidate() {
    {
        std::lock_guard guard(m_generation.lock);
        // Raised at once on the caller's thread, so a read in flight gives up at its next check,
        // while the stop waits its turn behind it. A read requested afterwards captures the new
        // value and runs after that stop.
        ++m_generation.value;
    }
    m_queue.start([this] { m_worker->stop(); });
}

}  // namespace quorvin::handoff
