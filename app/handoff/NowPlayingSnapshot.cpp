#include "app/handoff/NowPlayingSnapshot.h"

#include "app/handoff/HelperRun.h"

#include <QThreadPool>

namespace quorvin::handoff {

std::optional<MediaSourceObservation> runNowPlayingSnapshot(const std::optional<std::string>& helper) {
    if (!helper) return std::nullopt;
    const auto run = runHelperProgram(*helper, {}, kMaximumSnapshotBytes, kSnapshotDeadlineSeconds);
    if (!run.completed || run.overflow || run.exitCode != 0) return std::nullopt;
    return mediaSourceObservationFromJsonText(run.output);
}

void readNowPlayingSnapshot(std::optional<std::string> helper,
                            std::function<void(std::optional<MediaSourceObservation>)> completion) {
    QThreadPool::globalInstance()->start([helper = std::move(helper), completion = std::move(completion)] {
        completion(runNowPlayingSnapshot(helper));
    });
}

}  // namespace quorvin::handoff
