#include "app/handoff/HelperRun.h"

#include "app/handoff/ChildOutputReader.h"
#include "app/support/ChildProcess.h"

#include <chrono>
#include <thread>

namespace quorvin::handoff {
namespace {

constexpr double kTerminateGraceSeconds = 0.1;
// Once its output has ended the helper is leaving: its exit is a matter of microseconds, not of a
// 25 ms output step.
constexpr auto kExitPollStep = std::chrono::milliseconds(1);

}  // namespace

HelperRunResult runHelperProgram(const std::string& program, const std::vector<std::string>& arguments,
                                 std::size_t outputLimit, double deadlineSeconds) {
    using support::ChildProcess;
    HelperRunResult result;
    auto child = ChildProcess::start({program, arguments, ChildProcess::Stream::inherit, ChildProcess::Stream::pipe,
                                      ChildProcess::Stream::null});
    if (!child) return result;
    if (!support::setNonBlocking(child->outputDescriptor())) return result;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadlineSeconds);
    bool endOfStream = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!endOfStream && !result.overflow) {
            const auto piece = readOutputPiece(child->outputDescriptor(), result.output, outputLimit);
            if (piece == OutputPiece::endOfStream || piece == OutputPiece::failed) endOfStream = true;
            // Too much output: stop collecting and let the child finish writing into the void.
            if (piece == OutputPiece::overflow) {
                result.overflow = true;
                child->closeOutput();
            }
            continue;
        }
        if (!child->running()) break;
        std::this_thread::sleep_for(kExitPollStep);
    }
    if (child->running()) {
        child->terminate();
        child->waitForExit(kTerminateGraceSeconds);
        child->kill();
        child->waitUntilExited();
        return result;
    }
    result.exitCode = child->exitCode();
    result.completed = endOfStream || result.overflow;
    return result;
}

}  // namespace quorvin::handoff
