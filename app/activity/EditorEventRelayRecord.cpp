/*
 * Converts relay records from JSON and back, with the text reader passing through the object
 * reader so that both apply the same field rules. Required fields are checked before a record is
 * built, and a failing optional field discards the whole record. Only types and ranges are judged
 * here: any 64-bit schema and any event name pass, and the policy decides later whether they are
 * usable.
 */
#include "app/activity/EditorEventRelayRecord.h"

#include <limits>

#include "app/activity/JsonFields.h"

namespace quorvin::activity {

std::optional<EditorEventRelayRecord> editorEventRelayRecordFromJson(const nlohmann::json& object) {
    const auto schema = json::requiredInteger(object, "schema", std::numeric_limits<std::int64_t>::min(),
                                              std::numeric_limits<std::int64_t>::max());
    auto event = json::requiredString(object, "event");
    const auto observedAt = json::requiredNumber(object, "observedAt");
    // Must precede the dereferences below.
    if (!schema || !event || !observedAt) return std::nullopt;

    EditorEventRelayRecord record;
    record.schema = *schema;
    record.event = std::move(*event);
    record.observedAt = *observedAt;
    std::optional<std::int64_t> hostPid;
    // The chain stops at the first field of a wrong type, which may leave the record half filled;
    // it is then dropped. The process id is read as 64 bits within 32-bit bounds, so the narrowing
    // cast below loses nothing.
    const bool ok = json::readOptionalString(object, "session", record.session) &&
                    json::readOptionalString(object, "turn", record.turn) &&
                    json::readOptionalString(object, "status", record.status) &&
                    json::readOptionalInteger(object, "hostPID", std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max(), hostPid);
    if (!ok) return std::nullopt;
    if (hostPid) record.hostPid = static_cast<std::int32_t>(*hostPid);
    return record;
}

std::optional<EditorEventRelayRecord> editorEventRelayRecordFromJsonText(std::string_view text) {
    return json::decodeText(text, editorEventRelayRecordFromJson);
}

nlohmann::json toJson(const EditorEventRelayRecord& record) {
    nlohmann::json object = nlohmann::json::object();
    // Written as held, so a record read with schema 2 is written with 2 again.
    object["schema"] = record.schema;
    object["event"] = record.event;
    json::writeOptional(object, "session", record.session);
    json::writeOptional(object, "turn", record.turn);
    json::writeOptional(object, "status", record.status);
    object["observedAt"] = record.observedAt;
    json::writeOptional(object, "hostPID", record.hostPid);
    return object;
}

}  // namespace quorvin::activity
