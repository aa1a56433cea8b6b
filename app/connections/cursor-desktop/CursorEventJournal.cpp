/*
 * Turns a folder of small JSON event files into the list of records that still matter, and deletes
 * the others. A call to records() first compares the folder's date, the hosts and `since` with
 * those of the last full read and answers from the cache when they match. Otherwise it lists the
 * folder, prunes it if it is over the limit, validates the files, drops stale ones and then those
 * of superseded turns. During that full read one file that cannot be accepted makes the whole
 * result unusable, so callers do not get a partial list.
 */
#include "app/connections/cursor-desktop/CursorEventJournal.h"

#include "app/activity/FolderListing.h"
#include "app/support/BoundedRead.h"
#include "app/support/ProcessTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quorvin::connections {
namespace {

using activity::EditorEventRelayRecord;

// Needs a record with a hostPid, which readRecord guarantees. The pid is digits only, so the first
// colon ends it: pid 42 with session "a:b" gives "42:a:b". A missing session and an empty one
// share the key "42:".
std::string sessionKey(const EditorEventRelayRecord& record) {
    return std::to_string(*record.hostPid) + ":" + record.session.value_or("");
}

bool sameTime(const timespec& a, const std::optional<timespec>& b) {
    return b && a.tv_sec == b->tv_sec && a.tv_nsec == b->tv_nsec;
}

}  // namespace

CursorEventJournal::CursorEventJournal(fs::path directory) : m_directory(std::move(directory)) {}

std::optional<std::vector<fs::path>> CursorEventJournal::listEventFiles() const {
    std::error_code error;
    fs::directory_iterator iterator(m_directory, error);
    if (error) return std::nullopt;
    std::vector<fs::path> files;
    for (const auto& entry : iterator) {
        // Only "<name>.json": the helper's hidden temporary files and anything else are left alone.
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    return files;
}

std::optional<EditorEventRelayRecord> CursorEventJournal::readRecord(const fs::path& file, double now) const {
    const auto read = support::readFileBounded(file, {.maximumBytes = kMaximumFileBytes, .refuseSymlink = true});
    if (!read) return std::nullopt;
    auto record = activity::editorEventRelayRecordFromJsonText(*read.contents);
    // The finite check comes before the comparisons because NaN would pass both range tests.
    // Requiring hostPid here is what lets staleness and sessionKey dereference it unchecked.
    if (!record || record->schema != 1 || !std::isfinite(record->observedAt) || record->observedAt < 0 ||
        record->observedAt > now + kForwardSkewMilliseconds || !record->hostPid) {
        return std::nullopt;
    }
    return record;
}

// A record older than its host's start belongs to an earlier process that had the same pid. Both
// bounds are inclusive: with a host started at 5000 and `since` 4000, a record of 4999 is stale
// and one of 5000 is kept.
CursorEventJournal::Verdict CursorEventJournal::staleness(const EditorEventRelayRecord& record, double since,
                                                          const Hosts& hosts) {
    const auto host = hosts.find(*record.hostPid);
    if (host == hosts.end() || record.observedAt < host->second || record.observedAt < since) return Verdict::stale;
    return Verdict::keep;
}

// Deletes only as many stale files as bring the count down to the limit. Files that cannot be read
// are passed over here and left for records() to judge. The folder is listed again at the end
// because new files may have arrived meanwhile, and that fresh count decides the result.
bool CursorEventJournal::pruneStaleOldestFirst(std::vector<fs::path>& files, double since, const Hosts& hosts,
                                               double now) const {
    std::vector<std::pair<fs::file_time_type, fs::path>> byAge;
    for (const auto& file : files) {
        std::error_code error;
        byAge.emplace_back(fs::last_write_time(file, error), file);
    }
    std::sort(byAge.begin(), byAge.end());
    std::size_t remaining = files.size();
    for (const auto& [time, file] : byAge) {
        if (remaining <= kMaximumEventFiles) break;
        const auto record = readRecord(file, now);
        if (!record || staleness(*record, since, hosts) != Verdict::stale) continue;
        std::error_code error;
        // remove() returns false without an error when the file is already gone; that counts as a
        // failure too.
        if (!fs::remove(file, error) || error) return false;
        --remaining;
    }
    const auto relisted = listEventFiles();
    if (!relisted) return false;
    files = *relisted;
    return files.size() <= kMaximumEventFiles;
}

CursorEventJournal::Result CursorEventJournal::records(double since, const Hosts& hosts, double now) {
    const Result unusable{{}, false};
    struct stat folder {};
    if (::stat(m_directory.c_str(), &folder) != 0) {
        if (errno == ENOENT) return {};
        return unusable;
    }
    // Taken before the listing, so a file added during the read gives the folder a date that
    // differs from the remembered one.
    const timespec modified = folder.st_mtim;
    // An unset m_modified matches no date, which is how a full read is forced.
    if (sameTime(modified, m_modified) && hosts == m_cachedHosts && since == m_cachedSince) {
        return {m_cached, true};
    }

    auto files = listEventFiles();
    if (!files) return unusable;
    bool deleted = false;
    if (files->size() > kMaximumEventFiles) {
        if (!pruneStaleOldestFirst(*files, since, hosts, now)) return unusable;
        deleted = true;
    }

    std::vector<Entry> accepted;
    std::vector<fs::path> removals;
    for (const auto& file : *files) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            static_cast<std::uintmax_t>(info.st_size) > kMaximumFileBytes) {
            return unusable;
        }
        // Nothing is deleted in this loop, only noted, so a bad file found late leaves the stale
        // ones in place.
        auto record = readRecord(file, now);
        if (!record) return unusable;
        if (staleness(*record, since, hosts) == Verdict::stale) {
            removals.push_back(file);
            continue;
        }
        accepted.push_back({file, std::move(*record)});
    }

    // The earliest start of each turn, and the latest such start per session.
    std::map<std::string, std::map<std::string, double>> turnStarts;
    for (const auto& [file, record] : accepted) {
        if (record.event != "beforeSubmitPrompt") continue;
        if (!record.turn) return unusable;
        // Infinity is the neutral start for the minimum: prompts of one turn at 1200 and 1000
        // leave 1000, in whichever order they are listed.
        auto& start = turnStarts[sessionKey(record)].try_emplace(*record.turn, std::numeric_limits<double>::infinity())
                          .first->second;
        start = std::min(start, record.observedAt);
    }
    std::map<std::string, double> latestStart;
    for (const auto& [key, turns] : turnStarts) {
        double latest = -std::numeric_limits<double>::infinity();
        for (const auto& [turn, start] : turns) latest = std::max(latest, start);
        latestStart[key] = latest;
    }

    std::vector<EditorEventRelayRecord> kept;
    for (auto& [file, record] : accepted) {
        bool superseded = false;
        if (now - record.observedAt > kSupersededAfterMilliseconds && record.turn) {
            const auto session = turnStarts.find(sessionKey(record));
            if (session != turnStarts.end()) {
                const auto start = session->second.find(*record.turn);
                // With turn A started at 1000 and turn B at 3000 in one session, A's records past
                // the age limit go and B's stay, since 3000 is not later than itself. A turn
                // without a recorded start is kept.
                superseded = start != session->second.end() && latestStart[session->first] > start->second;
            }
        }
        if (superseded) removals.push_back(file);
        else kept.push_back(std::move(record));
    }

    for (const auto& file : removals) {
        std::error_code error;
        if (!fs::remove(file, error) || error) return unusable;
        deleted = true;
    }

    // Copied before `kept` is moved into the result below.
    m_cached = kept;
    m_cachedHosts = hosts;
    m_cachedSince = since;
    // Deleting files changed the folder's date, so `modified` no longer describes it and the next
    // call must read again.
    m_modified = deleted ? std::nullopt : activity::settledFolderDate(modified, now);
    return {std::move(kept), true};
}

CursorEventJournal::Hosts runningCursorHosts() {
    CursorEventJournal::Hosts hosts;
    const uid_t self = ::geteuid();
    for (const pid_t pid : support::allProcessIds()) {
        if (support::processOwner(pid) != self) continue;
        const auto path = support::processExecutablePath(pid);
        if (!path || !support::isCursorExecutablePath(*path)) continue;
        // A process whose start time cannot be read is left out, and its records then count as
        // stale.
        if (const auto launched = support::processStartTimeMilliseconds(pid)) hosts[pid] = *launched;
    }
    return hosts;
}

}  // namespace quorvin::connections
