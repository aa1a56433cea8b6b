/*
 * Keeps the player history in a JSON file and lets a caller change it as one locked step: take the
 * lock, read, change, write back, release. The lock is held on a file of its own beside the
 * history.
 */
#include "tools/now-playing-scout/PlayerHistoryFile.h"

#include "app/support/AtomicFile.h"
#include "app/support/BoundedRead.h"
#include "app/support/JsonNesting.h"
#include "app/support/XdgPaths.h"
#include "tools/now-playing-scout/ScoutRecords.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace quorvin::scout {
namespace {

constexpr char kFileName[] = "now-playing-players.json";
constexpr char kLockName[] = "now-playing-players.lock";
constexpr std::size_t kMaximumBytes = 64 * 1024;

class LockHold {
public:
    explicit LockHold(const std::string& path)
        : m_descriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (m_descriptor < 0) return;
        // The non-blocking attempts bound the wait to about 100 × 2 ms = 200 ms; a blocking lock
        // could wait for as long as another run holds it.
        for (int attempt = 0; attempt < PlayerHistoryFile::kLockAttempts; ++attempt) {
            if (::flock(m_descriptor, LOCK_EX | LOCK_NB) == 0) {
                m_held = true;
                return;
            }
            // Only a lock held elsewhere or an interrupting signal is worth another attempt; other
            // errors leave held() false at once.
            if (errno != EWOULDBLOCK && errno != EINTR) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(PlayerHistoryFile::kLockRetryMilliseconds));
        }
    }
    ~LockHold() {
        if (m_descriptor >= 0) ::close(m_descriptor);  // closing releases the lock
    }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

    bool held() const { return m_held; }

private:
    int m_descriptor;
    bool m_held = false;
};

}  // namespace

PlayerHistoryFile::PlayerHistoryFile(const std::string& folder)
    : m_path(support::joinPath(folder, kFileName)), m_lockPath(support::joinPath(folder, kLockName)) {}

std::optional<PlayerHistory> PlayerHistoryFile::update(const std::function<bool(PlayerHistory&)>& change) const {
    // Must stay alive until the write is done. If two runs could read the same old history, the
    // later write would drop the earlier run's change.
    const LockHold lock(m_lockPath);
    if (!lock.held()) return std::nullopt;
    PlayerHistory history;
    if (const auto read = support::readFileBounded(m_path, {kMaximumBytes, true}); read.contents) {
        const auto decoded = playerHistoryFromJson(support::parseBoundedJson<nlohmann::json>(*read.contents));
        if (decoded) history = *decoded;
    }
    // A history that cannot be written still serves this run.
    if (change(history)) support::writeFileAtomically(m_path, compactJsonText(toJson(history)));
    return history;
}

}  // namespace quorvin::scout
