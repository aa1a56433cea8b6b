#pragma once
// Relaying "play" or "pause" through the now-playing helper: one run with the arguments command and
// owner; accepted only when it exits with status 0 within the deadline and prints one JSON object
// (under 4,096 bytes) whose "submitted" is true. A helper that hangs is terminated, then killed, at
// the deadline and counts as a command not sent, so it never holds up later handoffs.
#include "app/handoff/MediaSourceObservation.h"

#include <QFuture>
#include <qcoro/qcorotask.h>

#include <cstddef>
#include <optional>
#include <string>

namespace quorvin::handoff {

inline constexpr double kMediaCommandDeadlineSeconds = 4.0;
inline constexpr std::size_t kMaximumCommandReplyBytes = 4'095;  // 4,096 bytes or more is refused

bool runMediaHelperCommand(const std::string& helper, const std::string& command, const std::string& owner,
                           double deadlineSeconds = kMediaCommandDeadlineSeconds);

// The coordinator's default sender: false at once unless the command is "pause" or "play" and the
// owner is not empty; otherwise the run above on a pool thread.
QCoro::Task<bool> sendMediaCommand(std::string command, std::string owner, std::string helper);

// Runs `work` on the global thread pool; the future finishes with its result.
template <typename T, typename Work>
QFuture<T> runOnPool(Work work);

}  // namespace quorvin::handoff

#include <QPromise>
#include <QThreadPool>
#include <memory>

template <typename T, typename Work>
QFuture<T> quorvin::handoff::runOnPool(Work work) {
    auto promise = std::make_shared<QPromise<T>>();
    auto future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}
