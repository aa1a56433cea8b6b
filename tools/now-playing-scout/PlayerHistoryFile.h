#pragma once
// The player history shared by every run of the helper for this user: the controller's server,
// the coordinator's server and each command run see the same order of players, so the player the
// coordinator paused is the one its "play" reaches. It lives in the per-user temporary folder and
// is changed under a lock, so that readings of several runs never undo each other.
#include "tools/now-playing-scout/PlayerHistory.h"

#include <functional>
#include <optional>
#include <string>

namespace quorvin::scout {

class PlayerHistoryFile {
public:
    // Longest wait for a run that holds the lock; its hold is a small read and write.
    static constexpr int kLockAttempts = 100;
    static constexpr int kLockRetryMilliseconds = 2;

    explicit PlayerHistoryFile(const std::string& folder);

    // Reads the history (empty when there is none or it cannot be decoded), lets `change` add to
    // it and writes it back when `change` reports a change. The history as it now stands; nullopt
    // when the lock cannot be had, and the caller keeps a history of its own instead.
    std::optional<PlayerHistory> update(const std::function<bool(PlayerHistory&)>& change) const;

private:
    std::string m_path;
    std::string m_lockPath;
};

}  // namespace quorvin::scout
