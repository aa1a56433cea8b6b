/*
 * Turns a process's start tick into microseconds since 1970 by adding it to the system's boot
 * time. processStartTimeMicroseconds does the reading: it fetches both /proc texts through
 * readProcFile and hands them to two pure parsers. A failure at any step becomes nullopt and is
 * passed on by the caller.
 */
#include "app/support/ProcessStartTime.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace quorvin::support {
namespace {

constexpr std::size_t kStartTimeFieldAfterName = 19;  // field 22 counted from field 3, the state
constexpr std::size_t kMaximumStatBytes = 4096;
constexpr std::size_t kMaximumProcStatBytes = 1 << 20;

std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "12a", "-5" and an empty text are all refused.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> readProcFile(const std::string& path, std::size_t limit) {
    // /proc files report a size of 0, so they are read as a stream up to the limit.
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (text.size() < limit) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        if (n == 0) break;
        text.append(buffer, n);
    }
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and
    // must be asked before fclose.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || text.size() > limit) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::uint64_t> startTimeMicrosecondsFromStat(std::string_view statText, std::uint64_t bootTimeSeconds,
                                                           long ticksPerSecond) {
    if (ticksPerSecond <= 0) return std::nullopt;
    const auto close = statText.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = statText.substr(close + 1);
    std::size_t field = 0;
    while (true) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (rest.empty()) return std::nullopt;
        // The newline counts as an end too, since it closes the record and would otherwise stick
        // to the last field.
        const auto end = rest.find_first_of(" \n");
        const auto token = rest.substr(0, end);
        if (field == kStartTimeFieldAfterName) {
            const auto ticks = parseUnsigned(token);
            if (!ticks) return std::nullopt;
            const auto perSecond = static_cast<std::uint64_t>(ticksPerSecond);
            // Whole seconds and leftover ticks are scaled apart, so a large tick count is not
            // multiplied by a million before the division. With boot time 1000, 100 ticks per
            // second and 12345 ticks: 1,000,000,000 + 123,000,000 + 450,000 = 1,123,450,000.
            return bootTimeSeconds * 1'000'000 + (*ticks / perSecond) * 1'000'000 +
                   (*ticks % perSecond) * 1'000'000 / perSecond;
        }
        if (end == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(end);
        ++field;
    }
}

std::optional<std::uint64_t> bootTimeSecondsFromProcStat(std::string_view procStatText) {
    std::size_t position = 0;
    while (position < procStatText.size()) {
        auto end = procStatText.find('\n', position);
        // A last line without a newline still counts as a line.
        if (end == std::string_view::npos) end = procStatText.size();
        const auto line = procStatText.substr(position, end - position);
        constexpr std::string_view kPrefix = "btime ";
        // The space in the prefix keeps a longer key from matching, and the rest of the line must
        // be a plain number.
        if (line.substr(0, kPrefix.size()) == kPrefix) return parseUnsigned(line.substr(kPrefix.size()));
        position = end + 1;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> processStartTimeMicroseconds(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto stat = readProcFile("/proc/" + std::to_string(pid) + "/stat", kMaximumStatBytes);
    if (!stat) return std::nullopt;
    // The boot time is fixed for the life of the system, so it is read once per process.
    static const std::optional<std::uint64_t> bootTime = [] {
        const auto procStat = readProcFile("/proc/stat", kMaximumProcStatBytes);
        return procStat ? bootTimeSecondsFromProcStat(*procStat) : std::nullopt;
    }();
    if (!bootTime) return std::nullopt;
    return startTimeMicrosecondsFromStat(*stat, *bootTime, ::sysconf(_SC_CLK_TCK));
}

}  // namespace quorvin::support
