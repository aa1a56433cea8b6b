/*
 * Keeps each event in a file named after its id and reads the files back for replay. Writing
 * checks the id, prepares the folder, replaces the file atomically and then prunes; the first
 * failing step ends the call and is named in the result. Reading lists the names, sorts them and
 * vets each file on its own, so one bad file costs only itself. The file name and the id inside
 * must agree, because exclusion goes by the name alone.
 */
#include "app/activity/EventSpool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "app/activity/FolderListing.h"
#include "app/support/AtomicFile.h"
#include "app/support/BoundedRead.h"
#include "app/support/XdgPaths.h"

namespace quorvin::activity {
namespace {

constexpr std::string_view kExtension = ".json";

std::optional<std::string_view> jsonStem(std::string_view name) {
    return stemWithExtension(name, kExtension);
}

// Keeps the newest spool files; other names are not counted or touched. A failed removal is skipped.
bool pruneSpool(const std::string& directory) {
    const auto entries = listFolder(directory, true);
    if (!entries) return false;
    struct Candidate {
        std::string path;
        timespec modified;
    };
    std::vector<Candidate> candidates;
    for (const auto& [name, type] : *entries) {
        const auto stem = jsonStem(name);
        // Hidden names are listed too, but a leading dot is no hexadecimal digit, so they fail
        // here.
        if (!stem || !isSpoolEventId(*stem)) continue;
        Candidate candidate{support::joinPath(directory, name), {0, 0}};  // unreadable date: the distant past
        struct stat status {};
        // lstat dates a symbolic link itself, not its target.
        if (::lstat(candidate.path.c_str(), &status) == 0) candidate.modified = status.st_mtim;
        candidates.push_back(std::move(candidate));
    }
    if (candidates.size() <= kSpoolKeptFiles) return true;
    // Oldest first; the path breaks ties, so equal dates still give one definite order.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec < b.modified.tv_sec;
        if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec < b.modified.tv_nsec;
        return a.path < b.path;
    });
    // With 515 candidates i runs from 0 to 2, which removes the three oldest.
    for (std::size_t i = 0; i + kSpoolKeptFiles < candidates.size(); ++i)
        ::unlink(candidates[i].path.c_str());
    return true;
}

}  // namespace

std::string defaultEventSpoolDirectory() {
    return support::joinPath(support::joinPath(support::applicationSupportDirectory(), "ClaudeCodeHooks"),
                             "events");
}

// Since ids become file names, this test also keeps slashes and dots out of the path. The cast is
// needed because isxdigit is undefined for negative char values.
bool isSpoolEventId(std::string_view text) {
    return text.size() == kSpoolEventIdLength && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

SpoolWriteResult writeSpooledEvent(const CodexEventEnvelope& envelope, const std::string& directory) {
    if (!envelope.eventId || !isSpoolEventId(*envelope.eventId)) return {};
    if (!support::ensurePrivateDirectory(directory)) return {false, "directory", errno};
    // Invalid UTF-8 is written as the replacement character; with the default handler dump would
    // throw.
    const std::string text = toJson(envelope).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto written = support::writeFileAtomically(
        support::joinPath(directory, *envelope.eventId + ".json"), text, {.mode = 0600});
    if (!written) return {false, "write", written.error};
    // The event is already stored at this point; a "list" failure means only that pruning did not
    // take place.
    if (!pruneSpool(directory)) return {false, "list", errno};
    return {};
}

std::optional<CodexEventEnvelope> readSpooledEvent(const std::string& path, double nowSeconds) {
    struct stat status {};
    // lstat does not follow links, so a symbolic link fails the regular-file test.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    if (static_cast<std::size_t>(status.st_size) > kSpoolMaximumFileBytes) return std::nullopt;
    // Opened without following links and size-checked again: the file may change after the lstat.
    const auto read =
        support::readFileBounded(path, {.maximumBytes = kSpoolMaximumFileBytes, .refuseSymlink = true});
    if (!read) return std::nullopt;
    auto envelope = envelopeFromJsonText(*read.contents);
    if (!envelope || !envelope->eventId || !envelope->observedAt) return std::nullopt;
    const auto slash = path.find_last_of('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    // The comparison is case-sensitive, although either case is valid in an id.
    if (name != *envelope->eventId + ".json") return std::nullopt;
    const double age = nowSeconds - *envelope->observedAt;
    // Stated positively and then negated, so that a NaN age is refused. With nowSeconds at 100000,
    // an event observed at 100005 passes with age -5, while one at 13600 has age 86400 and is too
    // old.
    if (!(age >= -kSpoolFutureToleranceSeconds && age < kSpoolMaximumAgeSeconds)) return std::nullopt;
    // Overrides whatever kind the file's content gave.
    envelope->agentKind = AgentKind::claudeCode;
    return envelope;
}

std::vector<CodexEventEnvelope> readSpooledEvents(const std::string& directory, double nowSeconds,
                                                  const std::set<std::string>& excluding) {
    const auto entries = listFolder(directory, false);
    if (!entries) return {};
    std::vector<std::string> names;
    for (const auto& entry : *entries) {
        if (jsonStem(entry.name)) names.push_back(entry.name);
    }
    // Counts every listed ".json" name, including those that are not spool ids; 1024 are still
    // accepted.
    if (names.size() > kSpoolMaximumListedFiles) return {};
    std::sort(names.begin(), names.end());
    std::vector<CodexEventEnvelope> envelopes;
    for (const auto& name : names) {
        // Excluded events are skipped before their files are opened. The stem exists because the
        // names were filtered by the same test above.
        if (excluding.contains(std::string(*jsonStem(name)))) continue;
        if (auto envelope = readSpooledEvent(support::joinPath(directory, name), nowSeconds)) {
            envelopes.push_back(std::move(*envelope));
        }
    }
    // Stability keeps the name order among equal times. The fallback 0 is not reached, since
    // readSpooledEvent refuses envelopes without a time.
    std::stable_sort(envelopes.begin(), envelopes.end(), [](const auto& a, const auto& b) {
        return a.observedAt.value_or(0) < b.observedAt.value_or(0);
    });
    return envelopes;
}

}  // namespace quorvin::activity
