#pragma once
// One probe of the foreground terminal: the focused terminal surface of the frontmost application
// (a tty path, a Ghostty terminal id or a cmux surface text), the frontmost application's identity,
// and one short sentence on the outcome for the diagnostics page.
#include <optional>
#include <string>

namespace quorvin::terminals {

struct ForegroundProbeResult {
    std::optional<std::string> surfaceID;
    std::optional<std::string> frontmostBundleID;
    std::string diagnostic;
    friend bool operator==(const ForegroundProbeResult&, const ForegroundProbeResult&) = default;
};

}  // namespace quorvin::terminals
