/*
 * Reduces an editor hook payload to a small record of fixed shape and stores it as a file of its
 * own. recordFromPayload checks the payload and hashes its ids, and writeEventFile clears out
 * abandoned temporary files, checks the number of entries and writes the serialised record.
 * readPayload, relaySwitchedOn and findCursorHost supply the input and the conditions for this;
 * writeEventFile consults neither the switch nor the host, so that is up to the caller. No state
 * is kept between calls except the files.
 */
#include "tools/editor-event-relay/EditorEventRelay.h"

#include "app/support/AtomicFile.h"
#include "app/support/BoundedRead.h"
#include "app/support/JsonNesting.h"
#include "app/support/ProcessTable.h"
#include "app/support/Sha256.h"
#include "app/support/Uuid.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <dirent.h>
#include <poll.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvin::relay {
namespace {

constexpr std::string_view kEvents[] = {"beforeSubmitPrompt", "stop", "sessionEnd"};
constexpr std::string_view kStopStatuses[] = {"completed", "error", "aborted"};

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Accepts nullptr, so the result of member can be passed straight in. The type test must come
// first, because get_ref throws on a value that is not a string.
bool equalsOneOf(const nlohmann::json* value, std::span<const std::string_view> texts) {
    if (value == nullptr || !value->is_string()) return false;
    const auto& text = value->get_ref<const std::string&>();
    for (const auto candidate : texts) {
        if (text == candidate) return true;
    }
    return false;
}

bool makeFolders(const std::string& path) {
    // For "/a/b/c" this makes "/a" and "/a/b", and the last line makes "/a/b/c". The search starts
    // at 1 so that the leading slash does not yield an empty name.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (::mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is also reported when a plain file has this name; opening the folder then fails in
    // entryCount.
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool isAbandonedTemporary(int folder, std::string_view name, std::time_t now) {
    if (!name.starts_with(kTemporaryPrefix)) return false;
    struct stat info {};
    // A symbolic link is judged as itself and so is never a regular file. A modification time in
    // the future gives a negative age, which keeps the file.
    return ::fstatat(folder, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           now - info.st_mtim.tv_sec > kAbandonedTemporaryAge.count();
}

// The folder's entries, after removing abandoned temporary files.
std::optional<std::size_t> entryCount(const std::string& folder) {
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) return std::nullopt;
    const std::time_t now = std::time(nullptr);
    std::size_t count = 0;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // has to be 0 before each call.
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // A temporary file that can't be removed falls through and is counted like any other
        // entry.
        if (isAbandonedTemporary(::dirfd(directory), name, now) && ::unlinkat(::dirfd(directory), entry->d_name, 0) == 0) {
            errno = 0;
            continue;
        }
        // The age check may have left an error behind, for example when the file vanished
        // meanwhile; it must not pass for a readdir failure.
        errno = 0;
        ++count;
    }
    // Saved before closedir, which may change errno.
    const bool failed = errno != 0;
    ::closedir(directory);
    // A listing that broke off would give too low a count, so none is reported.
    if (failed) return std::nullopt;
    return count;
}

}  // namespace

// "aé😀" is 7 bytes long and gives 1 + 1 + 2 = 4 units. The bytes are not validated, so the input
// has to be UTF-8 already.
std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (const unsigned char byte : utf8) {
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte
        units += byte >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
    }
    return units;
}

// The length limit counts UTF-16 units, while the hash covers the UTF-8 bytes. An id that is too
// long is refused rather than cut, so two long ids can't merge through a shared beginning.
std::optional<std::string> hashID(const nlohmann::json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    const std::size_t units = utf16Length(text);
    if (units < 1 || units > kMaximumIdUnits) return std::nullopt;
    // The first 24 of 64 hex characters stand for the first 12 bytes of the digest.
    return support::sha256Hex(text).substr(0, 24);
}

std::optional<nlohmann::json> recordFromPayload(std::string_view payload, double observedAtMilliseconds) {
    // Invalid UTF-8 and lone surrogates make the parse fail: such payloads are not accepted.
    const auto parsed = support::parseBoundedJson<nlohmann::json>(payload);
    if (!parsed.is_object()) return std::nullopt;

    const auto* event = member(parsed, "hook_event_name");
    const auto session = hashID(member(parsed, "conversation_id"));
    const auto turn = hashID(member(parsed, "generation_id"));
    // equalsOneOf rejects a missing or non-string event, which makes the dereference on the next
    // line valid.
    if (!session || !equalsOneOf(event, kEvents)) return std::nullopt;
    const bool isSessionEnd = event->get_ref<const std::string&>() == "sessionEnd";
    // Only "sessionEnd" may lack a usable generation id; its turn is then written as null.
    if (!turn && !isSessionEnd) return std::nullopt;

    // All six keys are in every record, with null for an unknown turn or status, and nothing else
    // from the payload is copied.
    nlohmann::json record = nlohmann::json::object();
    record["schema"] = 1;
    record["event"] = *event;
    record["session"] = *session;
    record["turn"] = turn ? nlohmann::json(*turn) : nlohmann::json(nullptr);
    record["observedAt"] = observedAtMilliseconds;
    record["status"] = nullptr;
    if (event->get_ref<const std::string&>() == "stop") {
        // An unlisted status does not reject the stop event; the null set above simply remains.
        if (const auto* status = member(parsed, "status"); equalsOneOf(status, kStopStatuses)) {
            record["status"] = *status;
        }
    }
    return record;
}

std::string serialise(const nlohmann::json& record) {
    // By default dump throws on invalid UTF-8; here such bytes are replaced. The -1 keeps the
    // record on a single line.
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ProcessReader systemProcessReader() {
    return {support::processExecutablePath, support::parentProcessId};
}

// Returns the nearest match, starting with `parent` itself. An unreadable path only moves the
// search one process up, and ids below 2 end it.
std::optional<pid_t> findCursorHost(pid_t parent, const ProcessReader& reader) {
    pid_t current = parent;
    for (int examined = 1; current >= 2; ++examined) {
        if (const auto path = reader.executablePath(current); path && support::isCursorExecutablePath(*path)) {
            return current;
        }
        // Tested after the path check, so exactly kMaximumHostSearchProcesses processes are
        // examined and no further parent is looked up. The limit also ends a loop of several
        // processes; a process that is its own parent is caught below.
        if (examined >= kMaximumHostSearchProcesses) return std::nullopt;
        const auto next = reader.parentOf(current);
        if (!next || *next == current) return std::nullopt;
        current = *next;
    }
    return std::nullopt;
}

std::optional<std::string> readPayload(int fd, std::chrono::milliseconds deadlineAfter) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + deadlineAfter;
    std::string payload;
    char chunk[kReadChunkBytes];
    for (;;) {
        // Worked out anew for each chunk, so the deadline holds for the whole payload and not for
        // each wait.
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (remaining <= 0) return std::nullopt;
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(remaining));
        // 0 means that the time ran out; a negative result, an interrupted wait included, gives up
        // too.
        if (ready <= 0) return std::nullopt;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) return std::nullopt;
        // Only end of input returns the text, so a partly read payload never reaches the parser.
        if (n == 0) return payload;
        if (payload.size() + static_cast<std::size_t>(n) > kMaximumPayloadBytes) return std::nullopt;
        payload.append(chunk, static_cast<std::size_t>(n));
    }
}

bool relaySwitchedOn(const std::string& supportDirectory) {
    const auto control = support::readFileBounded(supportDirectory + "/control.json",
                                                  {.maximumBytes = kMaximumControlBytes, .refuseSymlink = false});
    if (!control) return false;
    const auto parsed = support::parseBoundedJson<nlohmann::json>(*control.contents);
    if (!parsed.is_object()) return false;
    const auto* enabled = member(parsed, "enabled");
    // A missing key or any value other than the boolean true, such as 1 or "true", means off.
    return enabled != nullptr && enabled->is_boolean() && enabled->get<bool>();
}

void writeEventFile(const std::string& supportDirectory, const nlohmann::json& record) {
    const std::string events = supportDirectory + "/events";
    makeFolders(events);  // a failure shows up in the listing below
    const auto count = entryCount(events);
    // A folder holding exactly kMaximumEventEntries still takes one more file. Beyond that, or
    // without a count, the event is dropped silently.
    if (!count || *count > kMaximumEventEntries) return;
    // The temporary name is hidden and does not end in ".json", so the journal never reads a file
    // that is still being written.
    support::writeFileAtomically(events + "/" + support::uuidString() + ".json", serialise(record),
                                 {.mode = 0600, .temporaryPrefix = std::string(kTemporaryPrefix)});
}

}  // namespace quorvin::relay
