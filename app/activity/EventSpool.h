#pragma once
// The event spool: Claude Code tool decisions kept as one small file per event, so that a periodic
// replay can hand the ones the order gate has not seen yet back to the event intake. The caller
// passes the spool folder; these functions keep no state.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/activity/CodexEventEnvelope.h"

namespace quorvin::activity {

inline constexpr std::size_t kSpoolEventIdLength = 64;
inline constexpr std::size_t kSpoolMaximumFileBytes = 16384;
inline constexpr std::size_t kSpoolKeptFiles = 512;
inline constexpr std::size_t kSpoolMaximumListedFiles = 1024;
inline constexpr double kSpoolFutureToleranceSeconds = 5;
inline constexpr double kSpoolMaximumAgeSeconds = 86400;

// "<application support>/ClaudeCodeHooks/events".
std::string defaultEventSpoolDirectory();

// True for exactly 64 hexadecimal digits, either case.
bool isSpoolEventId(std::string_view text);

struct SpoolWriteResult {
    bool ok = true;
    std::string failedStep;  // "directory", "write", "list" when not ok
    int error = 0;           // errno of that step
    explicit operator bool() const { return ok; }
};

// Stores one envelope as "<event id>.json" (0600) in the folder (created 0700), then keeps only the
// newest 512 spool files by modification time. An envelope without a 64-digit hexadecimal event id
// is ignored (ok, nothing written). Files whose names are not spool names are never touched.
SpoolWriteResult writeSpooledEvent(const CodexEventEnvelope& envelope, const std::string& directory);

// Reads one spool file; nullopt unless it is a regular file (not a symbolic link) of at most 16384
// bytes holding an envelope whose event id is the file's name, observed at most 5 s ahead of and
// less than a day before `nowSeconds`. The envelope comes back marked as Claude Code.
std::optional<CodexEventEnvelope> readSpooledEvent(const std::string& path, double nowSeconds);

// The spooled envelopes worth replaying, earliest observed first (file-name order among equal
// times), leaving out the excluded event ids. Hidden files are not listed; a folder that cannot be
// listed, or one holding more than 1024 ".json" files, yields nothing.
std::vector<CodexEventEnvelope> readSpooledEvents(const std::string& directory, double nowSeconds,
                                                  const std::set<std::string>& excluding);

}  // namespace quorvin::activity
