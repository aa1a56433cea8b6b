#pragma once
// Reads the Codex desktop plugin's event files (one event each) and returns the current event list
// with a health flag. From time to time it merges what it read into "checkpoint.json", compacts the
// history and deletes the merged files, so the folder stays small and a restart loses nothing: the
// checkpoint names the files it covers before any of them is deleted.
// Used by one task at a time; it holds no lock.
#include <sys/stat.h>
#include <cstdint>

#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/activity/DesktopExperimentEvent.h"
#include "app/activity/FolderListing.h"

namespace quorvin::activity {

class DesktopExperimentJournal {
public:
    static constexpr std::size_t kMaximumEventFileBytes = 4096;
    static constexpr double kPendingAbandonedAfterMs = 10000;
    static constexpr std::size_t kMaximumFilesPerKind = 8192;
    static constexpr std::size_t kCheckpointByteLimit = 8388608;  // a checkpoint must stay below this
    static constexpr std::size_t kMaximumCheckpointRecords = 4095;
    static constexpr std::size_t kMaximumCoveredFiles = 16384;
    static constexpr std::size_t kTrimmedHistory = 2048;
    static constexpr double kMaintenanceIntervalMs = 60000;
    static constexpr std::size_t kFilesForcingFullPass = 256;
    static constexpr double kCompactionAgeMs = 60000;

    static constexpr const char* kEventsFolder = "events";
    static constexpr const char* kCheckpointFile = "checkpoint.json";

    struct Checkpoint {
        std::vector<DesktopExperimentEvent> records;
        std::vector<std::string> coveredFiles;  // event files whose content is already in `records`
        friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
    };

    struct Reading {
        std::vector<DesktopExperimentEvent> events;
        bool healthy = false;
    };

    // "<application support>/DesktopPluginValidation".
    static std::string defaultRoot();

    // Counts a process as alive unless the system reports that no process has that id; ids of 0 or
    // less count as alive.
    static bool processMayBeAlive(std::int32_t pid);

    DesktopExperimentJournal(std::string root,
                             std::function<bool(std::int32_t)> hostIsAlive = processMayBeAlive);

    // Never throws: any failure gives an empty list and false and leaves the journal as it was.
    Reading refresh(double nowMs);

    static std::optional<Checkpoint> checkpointFromJson(const nlohmann::json& object);
    static nlohmann::json toJson(const Checkpoint& checkpoint);

    // Keeps order; drops old question and session-start events, old events of superseded turns and
    // exact duplicates.
    static std::vector<DesktopExperimentEvent> compact(const std::vector<DesktopExperimentEvent>& events,
                                                       double nowMs);

    // Bounds the records to what the reader accepts: within its record count and, with the covered
    // names, below its byte limit. Oldest records go first and a gap record marks the cut (a damaged
    // scan adds one anyway). Answers the checkpoint encoded, as it is to be written.
    static std::string boundForCheckpoint(Checkpoint& checkpoint, bool damaged, double nowMs);

    const std::string& root() const { return m_root; }

private:
    std::optional<Reading> scan(double nowMs);

    std::string m_root;
    // The checkpoint this journal last wrote, known by its file identity, so a scan of an unchanged
    // checkpoint need not read and decode it again.
    std::optional<FileIdentity> m_writtenCheckpoint;
    std::vector<DesktopExperimentEvent> m_writtenRecords;
    std::function<bool(std::int32_t)> m_hostIsAlive;
    std::optional<timespec> m_modified;
    std::vector<DesktopExperimentEvent> m_cached;
    bool m_healthy = false;
    double m_maintenanceAt = -std::numeric_limits<double>::infinity();
};

}  // namespace quorvin::activity
