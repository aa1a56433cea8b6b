#pragma once
// What one Cursor hook call becomes: the payload rules, the identifier hash, the event record,
// the search for the Cursor process among the relay's ancestors and the files it reads and writes.
// main.cpp runs these in order; every function here is total (no exceptions escape).
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quorvin::relay {

constexpr std::size_t kMaximumPayloadBytes = 65536;
constexpr std::size_t kReadChunkBytes = 4096;
constexpr std::chrono::milliseconds kPayloadDeadline{750};
constexpr unsigned kWatchdogSeconds = 2;
constexpr std::size_t kMaximumIdUnits = 512;          // UTF-16 code units
constexpr std::size_t kMaximumControlBytes = 4096;
constexpr std::size_t kMaximumEventEntries = 4095;    // at most this many entries before a write
// A relay stopped between creating its hidden temporary file and renaming it (its own watchdog,
// Cursor's time-out) leaves that file behind; no write lasts this long, so an older one is removed
// by the next relay instead of counting toward the limit for ever.
constexpr std::string_view kTemporaryPrefix = ".relay-";
constexpr std::chrono::seconds kAbandonedTemporaryAge{60};
constexpr int kMaximumHostSearchProcesses = 16;       // the parent and 15 further ancestors

// Length of UTF-8 text in UTF-16 code units (a character outside the BMP counts 2).
std::size_t utf16Length(std::string_view utf8);

// The first 12 bytes of SHA-256 of the string's UTF-8 bytes, as 24 lowercase hex digits; nullopt
// unless the value is a string of 1 to 512 UTF-16 code units.
std::optional<std::string> hashID(const nlohmann::json* value);

// The event record for an accepted payload (without "hostPID"), or nullopt when the payload is
// not accepted. `observedAtMilliseconds` is the wall clock in milliseconds since 1970.
std::optional<nlohmann::json> recordFromPayload(std::string_view payload, double observedAtMilliseconds);

// The compact serialised form: sorted keys, no spaces, no line break.
std::string serialise(const nlohmann::json& record);

struct ProcessReader {
    std::function<std::optional<std::string>(pid_t)> executablePath;
    std::function<std::optional<pid_t>(pid_t)> parentOf;
};
ProcessReader systemProcessReader();

// Walks from `parent` up through at most 16 processes; the first whose executable is Cursor's.
std::optional<pid_t> findCursorHost(pid_t parent, const ProcessReader& reader);

// Reads the payload from `fd` until end of input, within the deadline and the size limit.
std::optional<std::string> readPayload(int fd, std::chrono::milliseconds deadline = kPayloadDeadline);

// True only when "control.json" in the folder is at most 4,096 bytes, a JSON object, and its
// "enabled" is the boolean true.
bool relaySwitchedOn(const std::string& supportDirectory);

// Creates "events" (0700, with parents) when missing and writes the record under a new
// "<UUID>.json" when the folder lists with at most 4,095 entries. Failures are silent.
void writeEventFile(const std::string& supportDirectory, const nlohmann::json& record);

}  // namespace quorvin::relay
