/*
 * Each refresh runs one scan, which ends in one of three ways. An unchanged folder is answered
 * from the cached list; a few new files are read and added to the checkpoint's records in memory;
 * a full pass also drops events of dead hosts, compacts, writes the checkpoint and deletes what it
 * covers. The order in a full pass matters: the checkpoint must be on disk before the first
 * deletion. Cached state is replaced only at the end of a successful scan, so a failed one is
 * simply tried again by the next call.
 */
#include "app/activity/DesktopExperimentJournal.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <set>
#include <unordered_set>

#include "app/activity/EventIds.h"
#include "app/activity/FolderListing.h"
#include "app/activity/JsonFields.h"
#include "app/support/AtomicFile.h"
#include "app/support/BoundedRead.h"
#include "app/support/XdgPaths.h"

namespace quorvin::activity {
namespace {

constexpr std::string_view kJsonExtension = ".json";
constexpr std::string_view kPendingExtension = ".pending";

// A time of 12 s and 500000000 ns gives 12500.
double milliseconds(const timespec& time) {
    return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_nsec) / 1e6;
}

// Compares the raw fields, because present-day milliseconds in a double cannot tell neighbouring
// nanoseconds apart.
bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Invalid UTF-8 is replaced instead of raising an exception, which keeps the promise that a
// refresh never throws.
std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A desktop event whose host, session and turn are all given and valid, observed at a sane time.
bool isAttributedTurnEvent(const DesktopExperimentEvent& event, double nowMs) {
    return event.origin == kDesktopCandidateOrigin && event.hostPid && event.session &&
           isValidHookId(*event.session) && event.turn && isValidHookId(*event.turn) &&
           std::isfinite(event.observedAt) && event.observedAt >= 0 && event.observedAt <= nowMs;
}

// The session and the turn of an attributed turn event.
std::pair<std::int32_t, std::string_view> sessionOf(const DesktopExperimentEvent& event) {
    // Call this and turnOf only after isAttributedTurnEvent has passed, since the optionals are
    // read unchecked. The views point into the event, which must outlive them.
    return {*event.hostPid, *event.session};
}

std::pair<std::pair<std::int32_t, std::string_view>, std::string_view> turnOf(const DesktopExperimentEvent& event) {
    return {sessionOf(event), *event.turn};
}

// Exact duplicates are events that encode alike: equal in every field, and in the sign of a zero
// time, which the encoding keeps apart.
struct SameEncoding {
    bool operator()(const DesktopExperimentEvent* a, const DesktopExperimentEvent* b) const {
        return *a == *b && std::signbit(a->observedAt) == std::signbit(b->observedAt);
    }
};

// The reason is left out of the hash. Events that differ only there share a hash value and are
// told apart by SameEncoding, so the result stays correct.
struct EventHash {
    std::size_t operator()(const DesktopExperimentEvent* event) const {
        std::size_t hash = std::hash<std::string>()(event->event);
        const auto mix = [&hash](std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
        mix(std::hash<std::string>()(event->origin));
        mix(std::hash<std::optional<std::string>>()(event->session));
        mix(std::hash<std::optional<std::string>>()(event->turn));
        mix(std::hash<std::optional<std::int32_t>>()(event->hostPid));
        mix(std::hash<double>()(event->observedAt));
        mix(std::hash<std::optional<std::string>>()(event->call));
        return hash;
    }
};

void sortByObservedTime(std::vector<DesktopExperimentEvent>& events) {
    // Stable, so events with the same time keep their order in the list.
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.observedAt < b.observedAt; });
}

}  // namespace

std::string DesktopExperimentJournal::defaultRoot() {
    return support::joinPath(support::applicationSupportDirectory(), "DesktopPluginValidation");
}

bool DesktopExperimentJournal::processMayBeAlive(std::int32_t pid) {
    // To kill(), zero and negative ids mean process groups, not one process, so they are never
    // passed on.
    if (pid <= 0) return true;
    // Signal 0 delivers nothing and only checks the target. A failure such as EPERM still means
    // that the process exists, so ESRCH alone counts as dead.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

DesktopExperimentJournal::DesktopExperimentJournal(std::string root,
                                                   std::function<bool(std::int32_t)> hostIsAlive)
    : m_root(std::move(root)), m_hostIsAlive(std::move(hostIsAlive)) {}

DesktopExperimentJournal::Reading DesktopExperimentJournal::refresh(double nowMs) {
    // A gap record stamped with a non-finite time would be written as a JSON null, which the
    // decoder refuses as a time.
    if (!std::isfinite(nowMs)) return {};
    auto reading = scan(nowMs);
    if (!reading) return {};
    return std::move(*reading);
}

std::optional<DesktopExperimentJournal::Reading> DesktopExperimentJournal::scan(double nowMs) {
    const std::string events = support::joinPath(m_root, kEventsFolder);
    struct stat folder {};
    // The folder must be a real folder: the full pass deletes what it lists.
    if (::lstat(events.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return std::nullopt;
    // Taken before the listing, so a file that arrives in between shows up as a changed date on a
    // later call.
    const timespec folderDate = folder.st_mtim;
    // After a full pass at 100000, an unchanged folder is answered from memory until 160000. The
    // first call always gets past this, because m_modified is still empty.
    if (m_modified && sameTime(*m_modified, folderDate) && nowMs - m_maintenanceAt < kMaintenanceIntervalMs) {
        return Reading{m_cached, m_healthy};
    }

    const auto entries = listFolder(events, true);
    if (!entries) return std::nullopt;
    std::vector<std::string> jsonNames;
    std::vector<std::string> pendingNames;
    bool damaged = false;  // abandoned writes or undecodable files: history may be missing
    for (const auto& entry : *entries) {
        if (stemWithExtension(entry.name, kJsonExtension)) {
            jsonNames.push_back(entry.name);
        } else if (stemWithExtension(entry.name, kPendingExtension)) {
            struct stat pending {};
            if (::lstat(support::joinPath(events, entry.name).c_str(), &pending) != 0 ||
                !S_ISREG(pending.st_mode)) {
                return std::nullopt;
            }
            // A pending file aged 10000 ms or less, or dated in the future, makes the whole scan
            // fail; at 10001 ms it counts as abandoned.
            if (nowMs - milliseconds(pending.st_mtim) <= kPendingAbandonedAfterMs)
                return std::nullopt;  // being written
            damaged = true;
            pendingNames.push_back(entry.name);
        }
    }
    // Two lists of at most 8192 names make at most 16384 covered files, so the checkpoint written
    // below never exceeds the count accepted on reading.
    if (jsonNames.size() > kMaximumFilesPerKind || pendingNames.size() > kMaximumFilesPerKind)
        return std::nullopt;

    std::vector<DesktopExperimentEvent> working;
    std::unordered_set<std::string> covered;
    const std::string checkpointPath = support::joinPath(m_root, kCheckpointFile);
    struct stat checkpointStatus {};
    if (::lstat(checkpointPath.c_str(), &checkpointStatus) == 0) {
        // The size must be strictly below the limit, the same bound that boundForCheckpoint keeps
        // when writing.
        if (S_ISLNK(checkpointStatus.st_mode) ||
            static_cast<std::size_t>(checkpointStatus.st_size) >= kCheckpointByteLimit) {
            return std::nullopt;
        }
        // On this path the covered set stays empty, so it does not force a full pass. A checkpoint
        // read from disk that still names files does force one, which finishes any deletions that
        // were cut short.
        if (m_writtenCheckpoint && sameFileIdentity(*m_writtenCheckpoint, fileIdentityOf(checkpointStatus))) {
            // Our own last write, whose covered files are all gone; room for the new events too,
            // so that appending them moves nothing.
            working.reserve(m_writtenRecords.size() + jsonNames.size());
            working.assign(m_writtenRecords.begin(), m_writtenRecords.end());
        } else {
            const auto read =
                support::readFileBounded(checkpointPath, {.maximumBytes = kCheckpointByteLimit - 1});
            if (!read) return std::nullopt;
            auto checkpoint = json::decodeText(*read.contents, checkpointFromJson);
            if (!checkpoint || checkpoint->records.size() > kMaximumCheckpointRecords ||
                checkpoint->coveredFiles.size() > kMaximumCoveredFiles) {
                return std::nullopt;
            }
            working = std::move(checkpoint->records);
            covered.insert(checkpoint->coveredFiles.begin(), checkpoint->coveredFiles.end());
        }
    } else if (errno != ENOENT) {
        // Only a missing checkpoint means an empty history. With any other error, going on could
        // overwrite records that are still there.
        return std::nullopt;
    }

    for (const auto& name : jsonNames) {
        // The records already hold this file's event, so reading it again would add it twice.
        if (covered.contains(name)) continue;
        const std::string path = support::joinPath(events, name);
        struct stat file {};
        // A file that has vanished, is not regular or is too large fails the scan, whereas one
        // that cannot be read or decoded below only marks the history as damaged.
        if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) ||
            static_cast<std::size_t>(file.st_size) > kMaximumEventFileBytes) {
            return std::nullopt;
        }
        const auto read = support::readFileBounded(path, {.maximumBytes = kMaximumEventFileBytes});
        auto event = read ? desktopExperimentEventFromJsonText(*read.contents) : std::nullopt;
        if (!event) {
            damaged = true;
            continue;
        }
        working.push_back(std::move(*event));
    }

    const std::optional<timespec> trustedDate = settledFolderDate(folderDate, nowMs);
    // The first successful scan is always a full pass, since m_maintenanceAt starts at minus
    // infinity. Later, 255 intact files can wait for the interval to run out, while 256 cannot.
    const bool fullPass = jsonNames.size() >= kFilesForcingFullPass || !covered.empty() || damaged ||
                          nowMs - m_maintenanceAt >= kMaintenanceIntervalMs;
    if (!fullPass) {
        // The files stay in place and m_maintenanceAt is left alone, so quick scans do not put off
        // the next full pass.
        m_cached = working;
        m_healthy = true;
        m_modified = trustedDate;
        return Reading{std::move(working), true};
    }

    // Each host is asked about once per pass, so all its events get the same answer.
    std::map<std::int32_t, bool> alive;
    for (const auto& event : working) {
        if (event.hostPid && !alive.contains(*event.hostPid))
            alive[*event.hostPid] = m_hostIsAlive(*event.hostPid);
    }
    // Only desktop events with a host can go here; gap records carry neither and stay.
    std::erase_if(working, [&](const DesktopExperimentEvent& event) {
        return event.origin == kDesktopCandidateOrigin && event.hostPid && !alive[*event.hostPid];
    });

    Checkpoint checkpoint;
    // Undecodable files and abandoned pending files are covered too. They are deleted with the
    // rest, and the gap record stands in for what they held.
    checkpoint.coveredFiles = jsonNames;
    checkpoint.coveredFiles.insert(checkpoint.coveredFiles.end(), pendingNames.begin(), pendingNames.end());
    checkpoint.records = compact(working, nowMs);
    // This may shorten checkpoint.records, so the lists stored below match what is on disk.
    const std::string encoded = boundForCheckpoint(checkpoint, damaged, nowMs);
    // One synced write per pass: the merged records together with the names they cover, so that a
    // crash before or during the deletions leaves only files the next scan skips unread. The names
    // stay in the checkpoint until the next pass replaces it; event file names are never reused, so
    // a name that outlives its file can never hide a new event.
    m_writtenCheckpoint.reset();
    // If the write fails, no event file has been deleted yet and the next scan reads them again.
    if (!support::writeFileAtomically(checkpointPath, encoded, {.mode = 0600})) return std::nullopt;
    struct stat written {};
    const bool identified = ::lstat(checkpointPath.c_str(), &written) == 0;
    // The deletions, in one walk of the folder opened once.
    const FolderHandle folderHandle(events, true);
    if (folderHandle.fd < 0) return std::nullopt;
    for (const auto& name : checkpoint.coveredFiles) {
        // A file that is already gone is as good as deleted. Any other failure ends the pass, and
        // the names in the checkpoint let the next scan carry on.
        if (::unlinkat(folderHandle.fd, name.c_str(), 0) != 0 && errno != ENOENT) return std::nullopt;
    }
    // Every covered file is gone, so this journal's own checkpoint covers nothing it could list.
    if (identified) {
        m_writtenCheckpoint = fileIdentityOf(written);
        m_writtenRecords = checkpoint.records;
    }

    m_cached = checkpoint.records;
    m_healthy = true;
    m_modified = trustedDate;
    m_maintenanceAt = nowMs;
    return Reading{std::move(checkpoint.records), true};
}

std::vector<DesktopExperimentEvent> DesktopExperimentJournal::compact(
    const std::vector<DesktopExperimentEvent>& events, double nowMs) {
    // Keys view the events' own texts: host process, session, and for a turn also the turn.
    using Session = std::pair<std::int32_t, std::string_view>;
    using Turn = std::pair<Session, std::string_view>;
    // The earliest prompt of each turn marks its start, so a repeated prompt cannot make an old
    // turn look newer.
    std::map<Turn, double> turnStarts;
    for (const auto& event : events) {
        if (event.event != "UserPromptSubmit" || !isAttributedTurnEvent(event, nowMs)) continue;
        const auto [start, inserted] = turnStarts.try_emplace(turnOf(event), event.observedAt);
        start->second = std::min(start->second, event.observedAt);
    }
    // The start of the newest turn in each session, against which the older turns are measured.
    std::map<Session, double> latestStarts;
    for (const auto& [turn, start] : turnStarts) {
        const auto [latest, inserted] = latestStarts.try_emplace(turn.first, start);
        latest->second = std::max(latest->second, start);
    }

    std::vector<DesktopExperimentEvent> kept;
    kept.reserve(events.size());
    std::unordered_set<const DesktopExperimentEvent*, EventHash, SameEncoding> distinct;
    distinct.reserve(events.size());
    for (const auto& event : events) {
        bool drop = false;
        // Events without full attribution are never dropped for their age, only as duplicates, and
        // the same holds for kinds not named below, such as SessionEnd.
        if (isAttributedTurnEvent(event, nowMs) && nowMs - event.observedAt > kCompactionAgeMs) {
            if (event.event == "QuestionAsked" || event.event == "SessionStart") {
                drop = true;
            } else if (event.event == "UserPromptSubmit" || event.event == "Stop" ||
                       event.event == "Interrupt" || event.event == "PermissionRequest") {
                // Say turn A started at 1000 and turn B at 5000 in one session. At 70000, A's Stop
                // from 2000 is dropped because 1000 < 5000, while B's Stop from 6000 stays
                // although it is old too. A turn whose prompt is not in the list also stays.
                const auto start = turnStarts.find(turnOf(event));
                const auto latest = latestStarts.find(sessionOf(event));
                drop = start != turnStarts.end() && latest != latestStarts.end() &&
                       start->second < latest->second;
            }
        }
        // The first of several duplicates is kept. The set holds pointers into the input, which
        // must not change during the loop.
        if (drop || !distinct.insert(&event).second) continue;
        kept.push_back(event);
    }
    return kept;
}

std::string DesktopExperimentJournal::boundForCheckpoint(Checkpoint& checkpoint, bool damaged, double nowMs) {
    auto& records = checkpoint.records;
    // Records plus a gap record must stay within what the reader accepts.
    if (records.size() + (damaged ? 1 : 0) > kMaximumCheckpointRecords) {
        sortByObservedTime(records);
        records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(kTrimmedHistory));
        records.push_back(journalGapRecord(nowMs));
    } else if (damaged) {
        records.push_back(journalGapRecord(nowMs));
    }

    // And the encoded checkpoint must stay below the reader's byte limit: drop the oldest records.
    std::string encoded = dump(toJson(checkpoint));
    if (encoded.size() < kCheckpointByteLimit) return encoded;
    const auto gap = journalGapRecord(nowMs);
    // Earlier gap records go first, as the single new one at the end stands for them all.
    std::erase_if(records, [](const auto& event) {
        return event.event == kJournalGapEvent && event.origin == kUnknownOrigin;
    });
    sortByObservedTime(records);
    // The checkpoint holding only the gap record.
    const std::size_t frame = dump(toJson(Checkpoint{{gap}, checkpoint.coveredFiles})).size();
    std::size_t total = frame;
    std::size_t keepFrom = records.size();
    // Walks from the newest record back and encodes each one on its own, which avoids encoding the
    // whole checkpoint again for every record dropped.
    while (keepFrom > 0) {
        const std::size_t next =
            dump(activity::toJson(records[keepFrom - 1])).size() + 1;  // the record and its comma
        // At a total of 8388500, a next record of 107 bytes with its comma still fits, and one of
        // 108 reaches the limit and ends the walk.
        if (total + next >= kCheckpointByteLimit) break;
        total += next;
        --keepFrom;
    }
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(keepFrom));
    records.push_back(gap);
    // Checks the sum against the real encoding. The names are never shortened, so the loop also
    // has to end once no records are left.
    for (encoded = dump(toJson(checkpoint)); !records.empty() && encoded.size() >= kCheckpointByteLimit;
         encoded = dump(toJson(checkpoint))) {
        records.erase(records.begin());
    }
    return encoded;
}

std::optional<DesktopExperimentJournal::Checkpoint> DesktopExperimentJournal::checkpointFromJson(
    const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto records = object.find("records");
    const auto covered = object.find("coveredFiles");
    if (records == object.end() || !records->is_array() || covered == object.end() || !covered->is_array()) {
        return std::nullopt;
    }
    Checkpoint checkpoint;
    checkpoint.records.reserve(records->size());
    for (const auto& record : *records) {
        auto event = desktopExperimentEventFromJson(record);
        // One bad record rejects the whole checkpoint, so the scan fails instead of quietly going
        // on with part of the history.
        if (!event) return std::nullopt;
        checkpoint.records.push_back(std::move(*event));
    }
    for (const auto& name : *covered) {
        if (!name.is_string()) return std::nullopt;
        checkpoint.coveredFiles.push_back(name.get<std::string>());
    }
    return checkpoint;
}

nlohmann::json DesktopExperimentJournal::toJson(const Checkpoint& checkpoint) {
    nlohmann::json records = nlohmann::json::array();
    // The namespace must be given, because inside the class a plain toJson finds only the
    // checkpoint version.
    for (const auto& event : checkpoint.records) records.push_back(activity::toJson(event));
    return nlohmann::json{{"records", std::move(records)}, {"coveredFiles", checkpoint.coveredFiles}};
}

}  // namespace quorvin::activity
