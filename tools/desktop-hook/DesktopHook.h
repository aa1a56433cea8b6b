#pragma once
// What one hook call of the Codex desktop client becomes: the payload rules, the attribution of
// the call to a desktop client process, the event record and the files it reads and writes.
// main.cpp runs these in order; every function here is total (no exceptions escape).
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quorvin::desktophook {

constexpr std::size_t kMaximumPayloadBytes = 1 << 20;
constexpr std::chrono::milliseconds kPayloadDeadline{1500};
constexpr unsigned kWatchdogSeconds = 2;           // the client gives the hook 3 seconds
constexpr std::size_t kMaximumControlBytes = 4096;
constexpr std::size_t kMaximumEventBytes = 4096;   // the journal refuses larger event files
constexpr std::size_t kMaximumEventEntries = 4095; // at most this many entries before a write
constexpr int kMaximumAncestors = 16;

inline constexpr std::string_view kDesktopCandidate = "desktop_candidate";
inline constexpr std::string_view kOtherCodex = "other_codex";
inline constexpr std::string_view kUnknown = "unknown";
inline constexpr std::string_view kUnsupportedLayout = "unsupported_desktop_layout";
inline constexpr std::string_view kHostMismatch = "desktop_host_mismatch";
inline constexpr std::string_view kLogFileName = "velmoraine-hook-events.log";

// One accepted hook call. A question tool's "PreToolUse" becomes "QuestionAsked".
struct HookCall {
    std::string event;
    std::optional<std::string> session;  // 24 lowercase hex characters
    std::optional<std::string> turn;
    std::optional<std::string> call;
};

// The first 12 bytes of SHA-256 of a non-empty string id, as 24 lowercase hex characters.
std::optional<std::string> hashId(const nlohmann::json* value);

// The call for a payload whose "hook_event_name" is one of the seven plugin events (a
// "PreToolUse" only for a question tool); nullopt for anything else.
std::optional<HookCall> hookCallFromPayload(std::string_view payload);

struct ProcessReader {
    std::function<std::optional<std::string>(pid_t)> executablePath;
    std::function<std::optional<pid_t>(pid_t)> parentOf;
};
ProcessReader systemProcessReader();

struct Attribution {
    std::string origin;
    std::optional<std::int32_t> hostPid;
    std::optional<std::string> reason;
    friend bool operator==(const Attribution&, const Attribution&) = default;
};

// The application folder ("…/X.app") of a desktop client executable "Contents/MacOS/ChatGPT", or
// of one of its embedded command-line workers; nullopt for any other path.
std::optional<std::string> desktopHostBundle(std::string_view executable);
std::optional<std::string> desktopWorkerBundle(std::string_view executable);

// Walks from `parent` up through at most 16 processes. A worker of a desktop application run by
// that same application's client is a desktop candidate; a worker under another client, or a
// client that runs the hook through an unknown worker, is "unknown" with its reason; a call with
// no desktop client above it comes from another Codex.
Attribution attribute(pid_t parent, const ProcessReader& reader);

// The record in the desktop journal's event format.
nlohmann::json eventRecord(const HookCall& call, const Attribution& attribution, double observedAtMilliseconds);

// Reads the payload until end of input, within the deadline and the size limit.
std::optional<std::string> readPayload(int fd, std::chrono::milliseconds deadline = kPayloadDeadline);

// True only when "control.json" in the folder is at most 4,096 bytes, a JSON object, and its
// "enabled" is the boolean true.
bool validationSwitchedOn(const std::string& validationFolder);

// Writes the text into the existing, unlinked "events" folder as "<UUID>.pending", then renames it
// to "<UUID>.json", when the folder holds at most 4,095 entries. False when nothing was written.
bool writeEventFile(const std::string& validationFolder, std::string_view text);

// Appends one line to the hook log in the per-user temporary folder; failures are silent.
void appendLogLine(std::string_view line);

}  // namespace quorvin::desktophook
