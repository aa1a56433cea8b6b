/*
 * Reads a folder of JSON event files into the records that still count, and avoids decoding a file
 * again while it is unchanged. When the folder's date, the hosts and `since` all match the last
 * full read, records() answers from the cache. Otherwise it drains an inotify queue, which removes
 * changed names from m_known, then lists the folder and takes each record from m_known or from
 * disk. Stale and superseded files are deleted at the end. Decoded records are shared between
 * m_known, the cache and the working lists, while callers receive copies.
 */
#include "app/connections/cursor/CursorEventJournal.h"

#include "app/activity/FolderListing.h"
#include "app/support/BoundedRead.h"
#include "app/support/ProcessTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quorvin::connections {
namespace {

using activity::EditorEventRelayRecord;

// The host process and the session: records of two Cursor processes never share a session.
using SessionKey = std::pair<std::int32_t, std::string_view>;

// The key only views the session text, so the record must outlive it. A missing session and an
// empty one compare equal.
SessionKey sessionKey(const EditorEventRelayRecord& record) {
    return {*record.hostPid, record.session ? std::string_view(*record.session) : std::string_view()};
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// No remembered date means no match, so the cache is not used.
bool sameTime(const timespec& a, const std::optional<timespec>& b) { return b && sameTime(a, *b); }

}  // namespace

CursorEventJournal::CursorEventJournal(fs::path directory) : m_directory(std::move(directory)) {}

// Closing the inotify descriptor also releases the watch set on it.
CursorEventJournal::~CursorEventJournal() {
    if (m_watchFd >= 0) ::close(m_watchFd);
}

// Resetting both numbers makes the next watchReportsChanges start from nothing. It does not touch
// m_known; the callers clear that themselves, because changes go unheard from here on.
void CursorEventJournal::stopWatching() {
    if (m_watchFd >= 0) ::close(m_watchFd);
    m_watchFd = -1;
    m_watch = -1;
}

// Returns true only when the queue has been read to its end with the watch still in place: a name
// left in m_known then had no event and can be used without looking at the file. On false,
// records() compares file identities instead.
bool CursorEventJournal::watchReportsChanges(const struct stat& folder) {
    if (m_watchFd < 0) {
        // Non-blocking, so the read loop below ends with EAGAIN when the queue is empty instead of
        // waiting for the next change.
        m_watchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_watchFd < 0) return false;
    }
    // Device and inode together tell a folder that was deleted and made again under the same path
    // from the one being watched.
    if (m_watch < 0 || folder.st_dev != m_watchedDevice || folder.st_ino != m_watchedInode) {
        // A new or replaced folder: nothing remembered can be vouched for.
        m_known.clear();
        if (m_watch >= 0) ::inotify_rm_watch(m_watchFd, m_watch);
        // The last two flags make this fail for anything but a real directory, a symbolic link to
        // one included. Such a folder is still read, only without a watch.
        m_watch = ::inotify_add_watch(m_watchFd, m_directory.c_str(),
                                      IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                          IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW);
        if (m_watch < 0) {
            stopWatching();
            return false;
        }
        m_watchedDevice = folder.st_dev;
        m_watchedInode = folder.st_ino;
    }
    // The kernel writes whole events, each a header followed by a name of varying length. The
    // buffer must be aligned for the header and have room for at least one event with the longest
    // file name, or read() fails.
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(m_watchFd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) continue;
        if (length < 0 && errno == EAGAIN) return true;
        // Any other outcome means that events may have been missed, so what is remembered is
        // dropped along with the watch.
        if (length <= 0) {
            m_known.clear();
            stopWatching();
            return false;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // `len` counts the padding after the name, so the step lands on the next header; the
            // name itself ends at its first zero byte.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // An overflow means events were lost without saying for which names, so all of them
            // are forgotten, but the watch goes on. The other three concern the watched folder
            // itself.
            if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                m_known.clear();
                if (!(event->mask & IN_Q_OVERFLOW)) m_watch = -1;  // the watch is gone: set it up again
            } else if (event->len > 0) {
                // Events about the folder itself carry no name and are skipped. A name erased here
                // is read from disk again in the same call to records().
                m_known.erase(std::string(event->name));
            }
        }
        // Checked after the whole batch, so the names that follow the folder's own event are still
        // handled. The next call sets up a new watch.
        if (m_watch < 0) return false;
    }
}

std::optional<std::vector<std::string>> CursorEventJournal::listEventFiles() const {
    auto entries = activity::listFolder(m_directory.string(), true);
    if (!entries) return std::nullopt;
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (auto& entry : *entries) {
        // Only "<name>.json": the helper's hidden temporary files and anything else are left alone.
        if (activity::stemWithExtension(entry.name, ".json")) names.push_back(std::move(entry.name));
    }
    return names;
}

// Separate from readRecord because a remembered record is tested again against the current `now`.
// It also vouches for the hostPid that sessionKey and staleness dereference.
bool CursorEventJournal::isAcceptable(const EditorEventRelayRecord& record, double now) {
    return record.schema == 1 && std::isfinite(record.observedAt) && record.observedAt >= 0 &&
           record.observedAt <= now + kForwardSkewMilliseconds && record.hostPid;
}

std::optional<EditorEventRelayRecord> CursorEventJournal::readRecord(const fs::path& file, double now) const {
    const auto read = support::readFileBounded(file, {.maximumBytes = kMaximumFileBytes, .refuseSymlink = true});
    if (!read) return std::nullopt;
    auto record = activity::editorEventRelayRecordFromJsonText(*read.contents);
    if (!record || !isAcceptable(*record, now)) return std::nullopt;
    return record;
}

// A pid alone does not identify a host, since the system reuses it: a record from before the
// present process started is stale even though its pid is running. A time equal to either bound is
// kept.
CursorEventJournal::Verdict CursorEventJournal::staleness(const EditorEventRelayRecord& record, double since,
                                                          const Hosts& hosts) {
    const auto host = hosts.find(*record.hostPid);
    if (host == hosts.end() || record.observedAt < host->second || record.observedAt < since) return Verdict::stale;
    return Verdict::keep;
}

// Frees just enough room by deleting stale files, oldest first. With a limit of N and N + 3 files
// it stops after three deletions. It replaces `files` with a new listing, so it has to run before
// records() takes pointers to the names.
bool CursorEventJournal::pruneStaleOldestFirst(std::vector<std::string>& files, double since, const Hosts& hosts,
                                               double now) {
    std::vector<std::pair<fs::file_time_type, fs::path>> byAge;
    for (const auto& name : files) {
        // A failed lookup yields the smallest possible time, so that file sorts first; if it
        // cannot be read either, it is skipped below.
        std::error_code error;
        const auto file = m_directory / name;
        byAge.emplace_back(fs::last_write_time(file, error), file);
    }
    std::sort(byAge.begin(), byAge.end());
    std::size_t remaining = files.size();
    for (const auto& [time, file] : byAge) {
        if (remaining <= kMaximumEventFiles) break;
        const auto record = readRecord(file, now);
        if (!record || staleness(*record, since, hosts) != Verdict::stale) continue;
        std::error_code error;
        if (!fs::remove(file, error) || error) return false;
        // The name is forgotten at once, so that a later file of the same name is not answered
        // with the deleted one's record.
        m_known.erase(file.filename().string());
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
    const timespec modified = folder.st_mtim;
    if (sameTime(modified, m_modified) && hosts == m_cachedHosts && since == m_cachedSince) {
        // Returns before the inotify queue is looked at; pending events wait for the next full
        // read.
        Result cached;
        cached.records.reserve(m_cached.size());
        for (const auto& record : m_cached) cached.records.push_back(*record);
        return cached;
    }
    // Before the listing, so that a change made while this read runs is still heard of next time.
    const bool watched = watchReportsChanges(folder);

    auto files = listEventFiles();
    if (!files) return unusable;
    // Failed reads may leave names of files that went meanwhile; a successful read forgets them.
    if (m_known.size() > 2 * kMaximumEventFiles) m_known.clear();
    bool deleted = false;
    if (files->size() > kMaximumEventFiles) {
        if (!pruneStaleOldestFirst(*files, since, hosts, now)) return unusable;
        deleted = true;
    }

    const activity::FolderHandle folderHandle(m_directory.string());
    if (folderHandle.fd < 0) return unusable;
    // A decoded file is remembered only once its status date has settled: a rewrite within the same
    // time-stamp tick could otherwise leave its identity looking unchanged.
    std::vector<Entry> accepted;
    // Points at the strings in *files, which must not change from here to the end of the function.
    std::vector<const std::string*> removals;
    accepted.reserve(files->size());
    for (const auto& name : *files) {
        SharedRecord record;
        auto known = m_known.find(name);
        // The cheapest of three ways: a watched name without an event needs no system call.
        // Failing that, an equal identity saves the decoding, and only then is the file read.
        if (known != m_known.end() && watched) {
            record = known->second.record;
        } else {
            struct stat info {};
            if (::fstatat(folderHandle.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(info.st_mode) || static_cast<std::uintmax_t>(info.st_size) > kMaximumFileBytes) {
                return unusable;
            }
            // Taken before the content is read. If the file is replaced in between, the older
            // identity is stored with the newer record, and the next comparison fails and reads
            // again.
            const activity::FileIdentity identity = activity::fileIdentityOf(info);
            if (known != m_known.end() && activity::sameFileIdentity(known->second.identity, identity)) {
                record = known->second.record;
            } else {
                auto read = readRecord(m_directory / name, now);
                if (!read) return unusable;
                record = std::make_shared<const EditorEventRelayRecord>(std::move(*read));
                if (activity::settledFolderDate(info.st_ctim, now)) {
                    m_known.insert_or_assign(name, KnownFile{identity, record});
                } else if (known != m_known.end()) {
                    // The old entry describes the content before the change, so it may not stay
                    // while the new one is too recent to remember.
                    m_known.erase(known);
                }
            }
        }
        // A remembered record was checked against an earlier "now"; the time bounds move with it.
        if (!isAcceptable(*record, now)) return unusable;
        // Judged on each full read, also for remembered records, because a host may have ended or
        // `since` moved on.
        if (staleness(*record, since, hosts) == Verdict::stale) {
            removals.push_back(&name);
            continue;
        }
        accepted.push_back({&name, std::move(record)});
    }

    // The earliest start of each turn, and the latest such start per session.
    // Keys view the records' own texts, which the accepted list keeps alive.
    std::map<SessionKey, std::map<std::string_view, double>> turnStarts;
    for (const auto& [name, record] : accepted) {
        if (record->event != "beforeSubmitPrompt") continue;
        // A prompt without a turn cannot be placed in the order of turns that decides below what
        // is superseded.
        if (!record->turn) return unusable;
        // A new turn begins at infinity, so its first prompt sets the value and later ones can
        // only lower it: 1200, then 1000, gives 1000.
        auto& start = turnStarts[sessionKey(*record)].try_emplace(*record->turn, std::numeric_limits<double>::infinity())
                          .first->second;
        start = std::min(start, record->observedAt);
    }
    std::map<SessionKey, double> latestStart;
    for (const auto& [key, turns] : turnStarts) {
        double latest = -std::numeric_limits<double>::infinity();
        for (const auto& [turn, start] : turns) latest = std::max(latest, start);
        latestStart[key] = latest;
    }

    std::vector<SharedRecord> kept;
    kept.reserve(accepted.size());
    for (const auto& [name, record] : accepted) {
        bool superseded = false;
        if (now - record->observedAt > kSupersededAfterMilliseconds && record->turn) {
            const auto session = turnStarts.find(sessionKey(*record));
            if (session != turnStarts.end()) {
                const auto start = session->second.find(*record->turn);
                // If turn A began at 1000 and turn B at 3000 in the same session, A is superseded.
                // B is not, as the latest start equals its own. A turn whose start is not among
                // the records is kept.
                superseded = start != session->second.end() && latestStart[session->first] > start->second;
            }
        }
        if (superseded) removals.push_back(name);
        else kept.push_back(record);
    }

    for (const auto* name : removals) {
        std::error_code error;
        // On a failure the remembered date and cache stay as they were, and the caller gets no
        // records from this read.
        if (!fs::remove(m_directory / *name, error) || error) return unusable;
        m_known.erase(*name);
        deleted = true;
    }
    // Forget files that are gone.
    if (m_known.size() > files->size() - removals.size()) {
        // With 10 files listed, 2 removed and 9 names known, at least one known name has no file.
        // The set may still contain the removed names, which the loop above has already taken out
        // of m_known.
        const std::unordered_set<std::string_view> present(files->begin(), files->end());
        std::erase_if(m_known, [&present](const auto& known) { return !present.contains(known.first); });
    }

    Result result;
    result.records.reserve(kept.size());
    // Copies are made before `kept` moves into the cache; the cache itself only shares the decoded
    // records.
    for (const auto& record : kept) result.records.push_back(*record);
    m_cached = std::move(kept);
    m_cachedHosts = hosts;
    m_cachedSince = since;
    // `modified` predates any deletion made here, so after one no date is kept and the next call
    // reads the folder again, mostly from m_known.
    m_modified = deleted ? std::nullopt : activity::settledFolderDate(modified, now);
    return result;
}

CursorEventJournal::Hosts runningCursorHosts() {
    CursorEventJournal::Hosts hosts;
    const uid_t self = ::geteuid();
    for (const pid_t pid : support::allProcessIds()) {
        if (support::processOwner(pid) != self) continue;
        const auto path = support::processExecutablePath(pid);
        if (!path || !support::isCursorExecutablePath(*path)) continue;
        // A process can end between these lookups; without a start time it gets no entry, and
        // staleness treats its records as stale.
        if (const auto launched = support::processStartTimeMilliseconds(pid)) hosts[pid] = *launched;
    }
    return hosts;
}

}  // namespace quorvin::connections
