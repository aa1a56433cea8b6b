/*
 * Runs the helper once and decodes its output only after a completed run with exit code zero and
 * no overflow, so cut-off output is not parsed.
 */
#include "app/handoff/NowPlayingSnapshot.h"

#include "app/handoff/HelperRun.h"


namespace quorvin::handoff {

std::optional<MediaSourceObservation> runNowPlayingSnapshot(const std::optional<std::string>& helper) {
    if (!helper) return std::nullopt;
    const auto run = runHelperProgram(*helper, {}, kMaximumSnapshotBytes, kSnapshotDeadlineSeconds);
    if (!run.completed || run.overflow || run.exitCode != 0) return std::nullopt;
    return mediaSourceObservationFromJsonText(run.output);
}

}  // namespace quorvin::handoff
