#pragma once
// One run of the now-playing helper to its end under a deadline: argv (never a shell), standard
// error to the null device, standard output collected in pieces of at most 25 ms, so a helper that
// hangs is terminated (and killed 0.1 s later) at the deadline instead of blocking its caller.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::handoff {

struct HelperRunResult {
    bool completed = false;        // started, exited before the deadline and its output ended
    std::optional<int> exitCode;   // after a normal exit
    bool overflow = false;         // wrote more than the limit
    std::string output;
};

HelperRunResult runHelperProgram(const std::string& program, const std::vector<std::string>& arguments,
                                 std::size_t outputLimit, double deadlineSeconds);

}  // namespace quorvin::handoff
