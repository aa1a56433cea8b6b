#pragma once
// Reading a child's standard output in pieces of at most 25 ms, so the waiting loop can re-check
// its deadline, cancellation and generation between pieces.
#include <chrono>
#include <cstddef>
#include <string>

namespace quorvin::handoff {

enum class OutputPiece { data, waiting, endOfStream, failed, overflow };

constexpr auto kOutputPollStep = std::chrono::milliseconds(25);
constexpr std::size_t kOutputReadBytes = 4'096;

// Waits up to `wait` for the non-blocking descriptor to become readable and appends what one read
// gives. More than `limit` bytes in total is an overflow.
OutputPiece readOutputPiece(int descriptor, std::string& collected, std::size_t limit,
                            std::chrono::milliseconds wait = kOutputPollStep);

}  // namespace quorvin::handoff
