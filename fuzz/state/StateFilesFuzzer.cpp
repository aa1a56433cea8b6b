// Arbitrary bytes as the state files Quorvin keeps between launches: the first byte picks the
// Claude Code session ledger, a spooled event or the preferences file (which also holds the Codex
// thread bindings); the rest is the file, read from a real folder. Checked beyond "does not crash":
// a ledger that loads saves to a file that loads as the same ledger, and saving again changes no
// byte; a spooled event reads back as written and survives its own spool write; a preference write
// changes only its own key, keeps an unreadable file aside byte for byte, and the thread bindings
// keep their newest 64 entries with the one just set among them.
#include "app/activity/ClaudeSessionLedgerStore.h"
#include "app/activity/EventSpool.h"
#include "app/connections/codex/ManagedCodexThreadBindingStore.h"
#include "app/connections/codex/PreferenceThreadBindings.h"
#include "app/platform/PreferenceStore.h"
#include "fuzz/FuzzFolder.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fs = std::filesystem;
using quorvin::fuzzing::FuzzFolder;

namespace {

void checkLedger(const fs::path& folder, std::string_view text) {
    using quorvin::activity::ClaudeSessionLedgerStore;
    const auto path = folder / ClaudeSessionLedgerStore::kFileName;
    FuzzFolder::write(path, text);
    const ClaudeSessionLedgerStore store(path.string());
    const auto loaded = store.load();
    if ((loaded.status == ClaudeSessionLedgerStore::LoadStatus::loaded) != quorvin::activity::decodeLedgerFile(text).has_value())
        std::abort();
    if (loaded.status != ClaudeSessionLedgerStore::LoadStatus::loaded) return;
    if (!store.save(loaded.ledger)) std::abort();
    const std::string saved = FuzzFolder::read(path);
    const auto again = store.load();
    if (again.status != ClaudeSessionLedgerStore::LoadStatus::loaded || !store.save(again.ledger)) std::abort();
    if (FuzzFolder::read(path) != saved) std::abort();
    if (quorvin::activity::encodeLedgerFile(again.ledger) != saved) std::abort();
}

void checkSpool(const fs::path& folder, std::string_view text) {
    using namespace quorvin::activity;
    const auto envelope = envelopeFromJsonText(text);
    if (!envelope || !envelope->eventId || !isSpoolEventId(*envelope->eventId) || !envelope->observedAt) return;
    const double now = *envelope->observedAt;
    const auto path = folder / "spool" / (*envelope->eventId + ".json");
    FuzzFolder::write(path, text);
    auto expected = *envelope;
    expected.agentKind = AgentKind::claudeCode;
    const auto read = readSpooledEvent(path.string(), now);
    if (text.size() <= kSpoolMaximumFileBytes && std::isfinite(now) && read != expected) std::abort();
    if (!read) return;
    const auto rewritten = folder / "rewritten";
    if (!writeSpooledEvent(*read, rewritten.string())) std::abort();
    if (readSpooledEvent((rewritten / (*envelope->eventId + ".json")).string(), now) != read) std::abort();
}

void checkPreferences(const fs::path& folder, std::string_view text) {
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    quorvin::platform::PreferenceStore store("com.quorvin.fuzz");
    const fs::path file = store.filePath();
    FuzzFolder::write(file, text);
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    const nlohmann::json before = store.allValues();
    if (before != (parsed.is_object() ? parsed : nlohmann::json::object())) std::abort();
    for (const auto& [key, value] : before.items()) {
        if (store.boolValue(key) && !value.is_boolean()) std::abort();
        if (store.textValue(key) && !value.is_string()) std::abort();
        if (const auto integer = store.integerValue(key); integer && !(value.is_number() && value.get<double>() == static_cast<double>(*integer)))
            std::abort();
    }

    quorvin::connections::PreferenceThreadBindings preferences(store);
    quorvin::connections::ManagedCodexThreadBindingStore bindings(preferences);
    const std::string newest(1, '\x7f');  // greater than any text key
    bindings.setBinding("thread", newest);
    const nlohmann::json after = store.allValues();
    if (bindings.binding(newest) != "thread") std::abort();
    const auto stored = after.find(bindings.key());
    if (stored == after.end() || !stored->is_object() || stored->size() > 64) std::abort();
    // Every other preference is as it was, and an unreadable file is kept for the user.
    nlohmann::json others = after;
    others.erase(bindings.key());
    nlohmann::json othersBefore = before;
    othersBefore.erase(bindings.key());
    if (others != othersBefore) std::abort();
    if (!parsed.is_object() && FuzzFolder::read(file.string() + ".unreadable") != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FuzzFolder scratch("state-files-fuzz");
    if (size == 0) return 0;
    scratch.clear();
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: checkLedger(scratch.path(), text); break;
    case 1: checkSpool(scratch.path(), text); break;
    default: checkPreferences(scratch.path(), text); break;
    }
    return 0;
}
