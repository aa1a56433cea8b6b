// Arbitrary bytes as the standard input of the Cursor event relay and of the Codex desktop hook
// (the hook payload the editor hands them), the rest of the input describing the process tree they
// search for their host. Checked beyond "does not crash": the payload is read back exactly; each
// record a helper would write is one the journal that reads it accepts, within the journal's size
// limit and with the same fields; and the host search answers within its ancestor limit.
#include "app/activity/DesktopExperimentEvent.h"
#include "app/activity/EditorEventRelayRecord.h"
#include "tools/desktop-hook/DesktopHook.h"
#include "tools/editor-event-relay/EditorEventRelay.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr double kNow = 1.9e12;
constexpr std::size_t kCursorJournalFileBytes = 4096;  // what the Cursor journal reads at most

bool readsBack(std::string_view payload) {
    const int fd = ::memfd_create("hook-stdin-fuzz", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    for (std::string_view rest = payload; !rest.empty();) {
        const auto n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) std::abort();
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::lseek(fd, 0, SEEK_SET);
    const auto relay = quorvin::relay::readPayload(fd);
    ::lseek(fd, 0, SEEK_SET);
    const auto hook = quorvin::desktophook::readPayload(fd);
    ::close(fd);
    return relay == payload && hook == payload;
}

// A process table from bytes: entry i (pid i + 2) has the parent and executable the bytes say.
struct Processes {
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, std::string> executables;
    mutable int asked = 0;
};

Processes processesFrom(std::string_view bytes) {
    static constexpr std::string_view kExecutables[] = {
        "/usr/share/cursor/cursor",
        "/opt/Cursor/cursor",
        "/Applications/ChatGPT.app/Contents/MacOS/ChatGPT",
        "/Applications/ChatGPT.app/Contents/Resources/codex",
        "/Applications/Other.app/Contents/MacOS/ChatGPT",
        "/Applications/Other.app/Contents/Resources/codex",
        "/usr/bin/bash",
        "",
    };
    Processes processes;
    pid_t pid = 2;
    for (std::size_t i = 0; i + 1 < bytes.size() && pid < 40; i += 2, ++pid) {
        processes.parents[pid] = static_cast<pid_t>(static_cast<unsigned char>(bytes[i]) % 40);
        const auto kind = static_cast<unsigned char>(bytes[i + 1]) % 9;
        if (kind < 8) processes.executables[pid] = std::string(kExecutables[kind]);
    }
    return processes;
}

template <typename Reader>
Reader readerOf(const Processes& processes) {
    return {[&](pid_t pid) -> std::optional<std::string> {
                ++processes.asked;
                const auto found = processes.executables.find(pid);
                if (found == processes.executables.end()) return std::nullopt;
                return found->second;
            },
            [&](pid_t pid) -> std::optional<pid_t> {
                const auto found = processes.parents.find(pid);
                if (found == processes.parents.end()) return std::nullopt;
                return found->second;
            }};
}

void checkRelay(std::string_view payload, const Processes& processes) {
    const auto host = quorvin::relay::findCursorHost(2, readerOf<quorvin::relay::ProcessReader>(processes));
    if (processes.asked > quorvin::relay::kMaximumHostSearchProcesses) std::abort();
    auto record = quorvin::relay::recordFromPayload(payload, kNow);
    if (!record) return;
    (*record)["hostPID"] = host.value_or(7);
    const auto text = quorvin::relay::serialise(*record);
    if (text.size() > kCursorJournalFileBytes || text.find('\n') != std::string::npos) std::abort();
    const auto read = quorvin::activity::editorEventRelayRecordFromJsonText(text);
    if (!read || read->schema != 1 || read->observedAt != kNow || read->hostPid != host.value_or(7) ||
        read->event != (*record)["event"].get<std::string>() || !read->session || read->session->size() != 24)
        std::abort();
    if (read->event != "sessionEnd" && (!read->turn || read->turn->size() != 24)) std::abort();
}

void checkDesktopHook(std::string_view payload, const Processes& processes) {
    namespace hook = quorvin::desktophook;
    const auto attribution = hook::attribute(2, readerOf<hook::ProcessReader>(processes));
    if (processes.asked > hook::kMaximumAncestors) std::abort();
    if ((attribution.origin == hook::kOtherCodex) == attribution.hostPid.has_value()) std::abort();
    if (attribution.origin != hook::kDesktopCandidate && attribution.origin != hook::kOtherCodex &&
        attribution.origin != hook::kUnknown)
        std::abort();
    const auto call = hook::hookCallFromPayload(payload);
    if (!call) return;
    const auto record = hook::eventRecord(*call, attribution, kNow);
    if (record.dump().size() > hook::kMaximumEventBytes) std::abort();
    const auto read = quorvin::activity::desktopExperimentEventFromJsonText(record.dump());
    if (!read || read->origin != attribution.origin || read->event != call->event || read->session != call->session ||
        read->turn != call->turn || read->call != call->call || read->hostPid != attribution.hostPid ||
        read->reason != attribution.reason || read->observedAt != kNow)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto cut = input.rfind('\0');
    const auto payload = input.substr(0, cut);
    const auto processes = processesFrom(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));
    if (!readsBack(payload)) std::abort();
    processes.asked = 0;
    checkRelay(payload, processes);
    processes.asked = 0;
    checkDesktopHook(payload, processes);
    return 0;
}
