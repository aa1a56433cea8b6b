#include "app/handoff/NowPlayingSnapshot.h"

#include "app/handoff/ChildOutputReader.h"
#include "app/support/ChildProcess.h"

#include <QThreadPool>
#include <chrono>
#include <thread>

namespace quorvin::handoff {
namespace {

constexpr double kTerminateGraceSeconds = 0.1;

}  // namespace

std::optional<MediaSourceObservation> runNowPlayingSnapshot(const std::optional<std::string>& helper) {
    if (!helper) return std::nullopt;
    using support::ChildProcess;
    auto child = ChildProcess::start({*helper, {}, ChildProcess::Stream::inherit, ChildProcess::Stream::pipe,
                                      ChildProcess::Stream::null});
    if (!child) return std::nullopt;
    if (!support::setNonBlocking(child->outputDescriptor())) return std::nullopt;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSnapshotDeadlineSeconds);
    std::string output;
    bool endOfStream = false;
    bool overflow = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!endOfStream && !overflow) {
            const auto piece = readOutputPiece(child->outputDescriptor(), output, kMaximumSnapshotBytes);
            if (piece == OutputPiece::endOfStream || piece == OutputPiece::failed) endOfStream = true;
            // Too much output: stop collecting and let the child finish writing into the void.
            if (piece == OutputPiece::overflow) {
                overflow = true;
                child->closeOutput();
            }
            continue;
        }
        if (!child->running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (child->running()) {
        child->terminate();
        child->waitForExit(kTerminateGraceSeconds);
        child->kill();
        child->waitUntilExited();
        return std::nullopt;
    }
    if (overflow || !endOfStream || child->exitCode() != 0) return std::nullopt;
    return mediaSourceObservationFromJsonText(output);
}

void readNowPlayingSnapshot(std::optional<std::string> helper,
                            std::function<void(std::optional<MediaSourceObservation>)> completion) {
    QThreadPool::globalInstance()->start([helper = std::move(helper), completion = std::move(completion)] {
        completion(runNowPlayingSnapshot(helper));
    });
}

}  // namespace quorvin::handoff
