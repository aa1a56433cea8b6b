// Arbitrary bytes as the files the Cursor and Codex desktop journals read: a desktop checkpoint
// and up to eight event files, written into real folders (parts split at NUL bytes; the first part
// is the checkpoint). Checked beyond "does not crash": every record and checkpoint decodes again
// from its own encoding; a healthy Cursor reading holds only records that were in the files; and
// after a healthy desktop reading (which merges the files into its checkpoint and deletes them) a
// journal started afresh reads the very same events from what the first one left on disk.
#include "app/activity/DesktopExperimentJournal.h"
#include "app/activity/EditorEventRelayRecord.h"
#include "app/activity/JsonFields.h"
#include "app/connections/cursor/CursorEventJournal.h"
#include "fuzz/FuzzFolder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quorvin::activity::DesktopExperimentJournal;
using quorvin::activity::EditorEventRelayRecord;

constexpr double kNow = 1.9e12;  // milliseconds since 1970, in 2030

bool alive(std::int32_t pid) { return pid % 3 != 0; }

std::vector<std::string_view> parts(std::string_view input, std::size_t most) {
    std::vector<std::string_view> found;
    while (found.size() < most) {
        const auto cut = input.find('\0');
        found.push_back(input.substr(0, cut));
        if (cut == std::string_view::npos) break;
        input.remove_prefix(cut + 1);
    }
    return found;
}

std::string key(const EditorEventRelayRecord& record) { return quorvin::activity::toJson(record).dump(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const quorvin::fuzzing::FuzzFolder scratch("event-files-fuzz");
    scratch.clear();
    const auto desktopRoot = scratch.path() / "desktop";
    const auto cursorEvents = scratch.path() / "cursor" / "events";
    std::filesystem::create_directories(desktopRoot / "events");
    std::filesystem::create_directories(cursorEvents);

    const auto files = parts(std::string_view(reinterpret_cast<const char*>(data), size), 9);
    if (!files[0].empty()) quorvin::fuzzing::FuzzFolder::write(desktopRoot / "checkpoint.json", files[0]);
    if (const auto checkpoint = quorvin::activity::json::decodeText(files[0], DesktopExperimentJournal::checkpointFromJson)) {
        if (DesktopExperimentJournal::checkpointFromJson(DesktopExperimentJournal::toJson(*checkpoint)) != checkpoint) std::abort();
    }

    std::vector<std::string> written;  // the Cursor records in the files, encoded
    quorvin::connections::CursorEventJournal::Hosts hosts;
    for (std::size_t i = 1; i < files.size(); ++i) {
        const std::string name = std::to_string(i) + ".json";
        quorvin::fuzzing::FuzzFolder::write(desktopRoot / "events" / name, files[i]);
        quorvin::fuzzing::FuzzFolder::write(cursorEvents / name, files[i]);
        if (const auto event = quorvin::activity::desktopExperimentEventFromJsonText(files[i])) {
            if (quorvin::activity::desktopExperimentEventFromJson(quorvin::activity::toJson(*event)) != event) std::abort();
        }
        if (const auto record = quorvin::activity::editorEventRelayRecordFromJsonText(files[i])) {
            if (quorvin::activity::editorEventRelayRecordFromJson(quorvin::activity::toJson(*record)) != record) std::abort();
            written.push_back(key(*record));
            if (record->hostPid && *record->hostPid % 2 == 0) hosts[*record->hostPid] = 0;
        }
    }

    quorvin::connections::CursorEventJournal cursor(cursorEvents);
    const auto reading = cursor.records(0, hosts, kNow);
    if (reading.healthy) {
        std::vector<std::string> kept;
        for (const auto& record : reading.records) {
            if (std::find(written.begin(), written.end(), key(record)) == written.end()) std::abort();
            kept.push_back(key(record));
        }
        auto again = quorvin::connections::CursorEventJournal(cursorEvents).records(0, hosts, kNow);
        std::vector<std::string> keptAgain;
        for (const auto& record : again.records) keptAgain.push_back(key(record));
        std::sort(kept.begin(), kept.end());
        std::sort(keptAgain.begin(), keptAgain.end());
        if (!again.healthy || kept != keptAgain) std::abort();
    }

    DesktopExperimentJournal desktop(desktopRoot.string(), alive);
    const auto first = desktop.refresh(kNow);
    if (first.healthy) {
        const auto restarted = DesktopExperimentJournal(desktopRoot.string(), alive).refresh(kNow);
        if (!restarted.healthy || restarted.events != first.events) std::abort();
    }
    return 0;
}
