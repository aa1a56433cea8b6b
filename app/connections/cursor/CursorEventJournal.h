#pragma once
// Reads back the event files the editor hook helper leaves in the relay's "events" folder: checks
// every file strictly, returns the records of Cursor processes still running that were written
// after the connection was switched on, deletes files that can no longer matter, and keeps its
// last answer until the folder or the hosts change. One unexpected file makes the whole answer
// unusable (empty and not healthy) rather than partly wrong.
#include "app/activity/EditorEventRelayRecord.h"
#include "app/activity/FolderListing.h"

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvin::connections {

class CursorEventJournal {
public:
    // The helper writes only while its folder holds at most 4,095 entries, but relays started at the
    // same moment may each pass that check; the journal reads up to twice that many so a folder the
    // helper filled never locks it out. Above this, stale files are pruned oldest first.
    static constexpr std::size_t kMaximumEventFiles = 8190;
    static constexpr std::uintmax_t kMaximumFileBytes = 4096;
    static constexpr double kSupersededAfterMilliseconds = 60000;
    // "now" is read by the caller before it lists the hosts; a file the helper writes between that
    // moment and the listing is slightly in the future and must not fail the whole read.
    static constexpr double kForwardSkewMilliseconds = 5000;

    using Hosts = std::map<std::int32_t, double>;  // process id → launch time (ms since 1970)
    struct Result {
        std::vector<activity::EditorEventRelayRecord> records;
        bool healthy = true;
    };

    explicit CursorEventJournal(std::filesystem::path directory);
    ~CursorEventJournal();
    CursorEventJournal(const CursorEventJournal&) = delete;
    CursorEventJournal& operator=(const CursorEventJournal&) = delete;

    // All times in milliseconds since 1970.
    Result records(double since, const Hosts& hosts, double now);

    const std::filesystem::path& directory() const { return m_directory; }

private:
    using SharedRecord = std::shared_ptr<const activity::EditorEventRelayRecord>;
    struct Entry {
        const std::string* name;
        SharedRecord record;
    };
    // A file decoded by an earlier full read, with the identity it had then.
    struct KnownFile {
        activity::FileIdentity identity;
        SharedRecord record;
    };
    enum class Verdict { keep, stale, invalid };
    std::optional<std::vector<std::string>> listEventFiles() const;  // names
    std::optional<activity::EditorEventRelayRecord> readRecord(const std::filesystem::path& file, double now) const;
    static bool isAcceptable(const activity::EditorEventRelayRecord& record, double now);
    bool watchReportsChanges(const struct stat& folder);
    void stopWatching();
    static Verdict staleness(const activity::EditorEventRelayRecord& record, double since, const Hosts& hosts);
    bool pruneStaleOldestFirst(std::vector<std::string>& files, double since, const Hosts& hosts,
                               double now);

    std::filesystem::path m_directory;
    // Event files are written once under a fresh name and never change, so a full read decodes
    // only the files it has not seen with the same identity.
    std::unordered_map<std::string, KnownFile> m_known;  // by file name
    // A watch on the folder names every file created, written, truncated, re-permissioned, moved or
    // deleted since the last read, so a remembered file without news needs no status read at all.
    // Without a watch every file's status is read and compared.
    int m_watchFd = -1;
    int m_watch = -1;
    dev_t m_watchedDevice = 0;
    ino_t m_watchedInode = 0;
    std::optional<timespec> m_modified;  // none before the first full read and after a deletion
    std::vector<SharedRecord> m_cached;  // shared with the remembered files, so caching copies nothing
    Hosts m_cachedHosts;
    double m_cachedSince = -1;
};

// The running Cursor processes of this user (every process whose executable is Cursor's, so that
// whichever of them the helper found as its host is known) with their launch times.
CursorEventJournal::Hosts runningCursorHosts();

}  // namespace quorvin::connections
