/*
 * Turns the payload of one hook call into at most one small event file. readPayload's text goes
 * through hookCallFromPayload, which filters the events and hashes the ids; eventRecord joins that
 * call with the result of attribute, which climbs the process ancestors; and writeEventFile stores
 * the serialised record. The functions share no state, so the caller sets the order and must ask
 * validationSwitchedOn itself before it writes. Failures come back as nullopt or false, and
 * appendLogLine drops them.
 */
#include "tools/desktop-hook/DesktopHook.h"

#include "app/support/BoundedRead.h"
#include "app/support/JsonNesting.h"
#include "app/support/ProcessTable.h"
#include "app/support/Sha256.h"
#include "app/support/Uuid.h"
#include "app/support/XdgPaths.h"

#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvin::desktophook {

namespace {

constexpr std::string_view kHostSuffix = "/Contents/MacOS/ChatGPT";
constexpr std::array<std::string_view, 2> kWorkerSuffixes = {
    "/Contents/Resources/codex",
    "/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex",
};
// "PreToolUse" is not listed because hookCallFromPayload accepts it only together with one of the
// question tools below.
constexpr std::array<std::string_view, 6> kPlainEvents = {
    "SessionStart", "UserPromptSubmit", "PermissionRequest", "Stop", "Interrupt", "SessionEnd",
};
constexpr std::array<std::string_view, 3> kQuestionTools = {
    "request_user_input_async", "request_user_input", "AskUserQuestion",
};
constexpr std::size_t kHashedIdBytes = 12;

// The result points into `object`, so it must not outlive the parsed document.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
    for (const auto candidate : names) {
        if (candidate == name) return true;
    }
    return false;
}

// "/Applications/ChatGPT.app/Contents/MacOS/ChatGPT" without the 23 characters of the host suffix
// gives "/Applications/ChatGPT.app". A relative path, or a folder not ending in ".app", gives
// nullopt.
std::optional<std::string> bundleBefore(std::string_view executable, std::string_view suffix) {
    if (executable.size() <= suffix.size() || !executable.ends_with(suffix)) return std::nullopt;
    const auto bundle = executable.substr(0, executable.size() - suffix.size());
    if (!bundle.ends_with(".app") || bundle.front() != '/') return std::nullopt;
    return std::string(bundle);
}

// One write may take only part of the text, so the loop goes on with the rest. A result of 0
// counts as failure; otherwise the loop could spin forever.
bool writeAllTo(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::size_t> entryCount(int folder) {
    // closedir also closes the descriptor behind the listing, and the caller still needs `folder`
    // to create and rename files, so the listing gets a duplicate.
    const int duplicate = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) return std::nullopt;
    DIR* listing = ::fdopendir(duplicate);
    // Only a successful fdopendir takes over the duplicate; on failure it has to be closed here.
    if (listing == nullptr) {
        ::close(duplicate);
        return std::nullopt;
    }
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") ++count;
    }
    ::closedir(listing);
    return count;
}

}  // namespace

std::optional<std::string> hashId(const nlohmann::json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    // The digest is cut while it is still raw bytes: 12 bytes become 24 hex characters. Equal ids
    // give equal hashes, so records can be matched without holding the id itself.
    return support::hexLower(support::sha256Digest(text).substr(0, kHashedIdBytes));
}

std::optional<HookCall> hookCallFromPayload(std::string_view payload) {
    const auto parsed = support::parseBoundedJson<nlohmann::json>(payload);
    if (!parsed.is_object()) return std::nullopt;
    const auto* name = member(parsed, "hook_event_name");
    if (name == nullptr || !name->is_string()) return std::nullopt;
    const auto& event = name->get_ref<const std::string&>();
    HookCall call;
    if (contains(kPlainEvents, event)) {
        call.event = event;
    } else if (event == "PreToolUse") {
        const auto* tool = member(parsed, "tool_name");
        if (tool == nullptr || !tool->is_string() || !contains(kQuestionTools, tool->get_ref<const std::string&>())) {
            return std::nullopt;
        }
        // The event is renamed here, so "PreToolUse" never reaches a record. This is also the only
        // branch that fills `call`.
        call.event = "QuestionAsked";
        call.call = hashId(member(parsed, "tool_use_id"));
    } else {
        return std::nullopt;
    }
    // A missing, empty or non-string id does not reject the call; the field stays empty and
    // eventRecord leaves its key out.
    call.session = hashId(member(parsed, "session_id"));
    call.turn = hashId(member(parsed, "turn_id"));
    return call;
}

// Connects the walk in attribute to the real process table; any other pair of functions, such as a
// made-up process tree, works as well.
ProcessReader systemProcessReader() {
    return {support::processExecutablePath, support::parentProcessId};
}

std::optional<std::string> desktopHostBundle(std::string_view executable) {
    return bundleBefore(executable, kHostSuffix);
}

std::optional<std::string> desktopWorkerBundle(std::string_view executable) {
    for (const auto suffix : kWorkerSuffixes) {
        if (auto bundle = bundleBefore(executable, suffix)) return bundle;
    }
    return std::nullopt;
}

// Climbs until the first desktop client and remembers the nearest worker passed on the way. With a
// shell 300 under the worker 200 of "/A/X.app", itself under that application's client 100, the
// result is a desktop candidate with host 100.
Attribution attribute(pid_t parent, const ProcessReader& reader) {
    std::optional<std::string> workerBundle;
    std::optional<pid_t> host;
    std::optional<std::string> hostBundle;
    std::set<pid_t> seen;
    pid_t current = parent;
    // Process ids can be reused during the walk, so the parent links may form a loop; `seen` ends
    // it at the first repeated id. Ids 0 and 1 are never examined.
    for (int step = 0; step < kMaximumAncestors && current > 1 && seen.insert(current).second; ++step) {
        // A process whose path can't be read is passed over, and the walk goes on to its parent.
        if (const auto executable = reader.executablePath(current)) {
            if (!workerBundle) workerBundle = desktopWorkerBundle(*executable);
            if (auto bundle = desktopHostBundle(*executable)) {
                host = current;
                hostBundle = std::move(bundle);
                break;
            }
        }
        const auto next = reader.parentOf(current);
        if (!next) break;
        current = *next;
    }
    // Without a client above it, a worker that was found does not count: the call is from another
    // Codex and carries no host id.
    if (!host) return {std::string(kOtherCodex), std::nullopt, std::nullopt};
    const auto hostPid = static_cast<std::int32_t>(*host);
    if (!workerBundle) return {std::string(kUnknown), hostPid, std::string(kUnsupportedLayout)};
    // hostBundle is set together with host, so it holds a value here. A worker from "/A/X.app"
    // under a client from "/B/X.app" ends up as a mismatch.
    if (*workerBundle != *hostBundle) return {std::string(kUnknown), hostPid, std::string(kHostMismatch)};
    return {std::string(kDesktopCandidate), hostPid, std::nullopt};
}

nlohmann::json eventRecord(const HookCall& call, const Attribution& attribution, double observedAtMilliseconds) {
    // These three keys are in every record; the optional ones below are left out when empty, never
    // written as null.
    nlohmann::json record = {{"origin", attribution.origin}, {"event", call.event}, {"observedAt", observedAtMilliseconds}};
    if (call.session) record["session"] = *call.session;
    if (call.turn) record["turn"] = *call.turn;
    if (attribution.hostPid) record["hostPID"] = *attribution.hostPid;
    if (call.call) record["call"] = *call.call;
    if (attribution.reason) record["reason"] = *attribution.reason;
    return record;
}

std::optional<std::string> readPayload(int fd, std::chrono::milliseconds deadlineAfter) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole read. The remaining time is worked out anew in each round, so
    // a sender that trickles bytes can't extend it, and the steady clock ignores changes of the
    // system time.
    const auto deadline = Clock::now() + deadlineAfter;
    std::string payload;
    std::array<char, 4096> chunk{};
    for (;;) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The cast drops fractions, so less than one millisecond left already counts as expired.
        if (remaining <= 0) return std::nullopt;
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(remaining));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        // End of input is the only successful way out; empty input gives an empty string, not
        // nullopt.
        if (n == 0) return payload;
        // Checked before appending: exactly 1,048,576 bytes still pass, one more discards the
        // whole payload.
        if (payload.size() + static_cast<std::size_t>(n) > kMaximumPayloadBytes) return std::nullopt;
        payload.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

bool validationSwitchedOn(const std::string& validationFolder) {
    const auto control = support::readFileBounded(support::joinPath(validationFolder, "control.json"),
                                                  {.maximumBytes = kMaximumControlBytes, .refuseSymlink = true});
    if (!control) return false;
    const auto parsed = support::parseBoundedJson<nlohmann::json>(*control.contents);
    if (!parsed.is_object()) return false;
    const auto* enabled = member(parsed, "enabled");
    // The type is tested before the value is taken, so 1 or "true" in quotes leaves validation
    // off.
    return enabled != nullptr && enabled->is_boolean() && enabled->get<bool>();
}

bool writeEventFile(const std::string& validationFolder, std::string_view text) {
    if (text.size() > kMaximumEventBytes) return false;
    // Counting, creating, renaming and removing all go through this descriptor, so they act on one
    // and the same folder even if its path changes meanwhile.
    const int folder = ::open(support::joinPath(validationFolder, "events").c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return false;
    bool written = false;
    const auto count = entryCount(folder);
    if (count && *count <= kMaximumEventEntries) {
        // The journal never reads a ".pending" file and treats one older than 10 s as abandoned;
        // the rename makes the finished event appear whole.
        const std::string name = support::uuidString();
        const std::string pending = name + ".pending";
        const int file = ::openat(folder, pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file >= 0) {
            // The data is synced before the rename, so the ".json" name is not given to contents
            // that failed to reach the disk.
            const bool complete = writeAllTo(file, text) && ::fsync(file) == 0;
            ::close(file);
            written = complete && ::renameat(folder, pending.c_str(), folder, (name + ".json").c_str()) == 0;
            // Covers a failed write, sync or rename; a leftover file would take up one of the
            // counted entries.
            if (!written) ::unlinkat(folder, pending.c_str(), 0);
        }
    }
    ::close(folder);
    return written;
}

void appendLogLine(std::string_view line) {
    const auto folder = support::temporaryDirectory();
    if (!folder) return;
    // With O_APPEND each write goes to the current end, so hooks running at the same time don't
    // overwrite each other's lines.
    const int file = ::open(support::joinPath(*folder, std::string(kLogFileName)).c_str(),
                            O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) return;
    struct stat status {};
    // The mode 0600 applies only to a newly created file, so an existing one must prove to be a
    // regular file of this user. The check uses the open descriptor, hence the very file that is
    // written.
    if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid()) {
        writeAllTo(file, std::string(line) + "\n");
    }
    ::close(file);
}

}  // namespace quorvin::desktophook
