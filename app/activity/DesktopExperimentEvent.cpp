/*
 * Translates event records between their struct and JSON forms and builds the record that marks a
 * gap in the history. Decoding checks the required keys first, then the optional ones, and hands
 * out a record only when all of them fit. Text input is parsed first and then takes the same path,
 * so both entry points accept the same records.
 */
#include "app/activity/DesktopExperimentEvent.h"

#include <limits>

#include "app/activity/JsonFields.h"

namespace quorvin::activity {

// With no host, session or turn set, the record is tied to no process, so the journal's checks for
// dead hosts and old turns pass it by.
DesktopExperimentEvent journalGapRecord(double nowMs) {
    DesktopExperimentEvent gap;
    gap.origin = kUnknownOrigin;
    gap.event = kJournalGapEvent;
    gap.observedAt = nowMs;
    return gap;
}

std::optional<DesktopExperimentEvent> desktopExperimentEventFromJson(const nlohmann::json& object) {
    auto origin = json::requiredString(object, "origin");
    auto event = json::requiredString(object, "event");
    const auto observedAt = json::requiredNumber(object, "observedAt");
    if (!origin || !event || !observedAt) return std::nullopt;

    DesktopExperimentEvent record;
    record.origin = std::move(*origin);
    record.event = std::move(*event);
    record.observedAt = *observedAt;
    // Read as 64 bits so that the range can be checked before the value is narrowed below.
    std::optional<std::int64_t> hostPid;
    const bool ok = json::readOptionalString(object, "session", record.session) &&
                    json::readOptionalString(object, "turn", record.turn) &&
                    json::readOptionalInteger(object, "hostPID", std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max(), hostPid) &&
                    json::readOptionalString(object, "call", record.call) &&
                    json::readOptionalString(object, "reason", record.reason);
    // One bad optional key rejects the whole record, not just that field.
    if (!ok) return std::nullopt;
    if (hostPid) record.hostPid = static_cast<std::int32_t>(*hostPid);
    return record;
}

std::optional<DesktopExperimentEvent> desktopExperimentEventFromJsonText(std::string_view text) {
    return json::decodeText(text, desktopExperimentEventFromJson);
}

nlohmann::json toJson(const DesktopExperimentEvent& event) {
    nlohmann::json object = nlohmann::json::object();
    object["origin"] = event.origin;
    object["event"] = event.event;
    json::writeOptional(object, "session", event.session);
    json::writeOptional(object, "turn", event.turn);
    json::writeOptional(object, "hostPID", event.hostPid);
    object["observedAt"] = event.observedAt;
    json::writeOptional(object, "call", event.call);
    json::writeOptional(object, "reason", event.reason);
    return object;
}

}  // namespace quorvin::activity
