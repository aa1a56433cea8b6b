/*
 * Classifies a received message by its shape and condenses it into a kind text, a byte count and,
 * for responses, an integer id. The tests run in a fixed order: not a JSON object, then a string
 * method, then an id, then unknown. The observer matches the id against its pending requests and
 * puts the kind and size into its disconnect text.
 */
#include "app/connections/codex/AppServerMessageMetadata.h"

#include "app/connections/codex/AppServerMessages.h"

namespace quorvin::connections {
namespace {

std::optional<std::int64_t> exactInteger(const nlohmann::json& id) {
    if (id.is_number_integer()) return appserver::integerValue(id);
    if (id.is_number_float()) {
        // An id sent back as 7.0 is accepted as 7, while 7.5 truncates to 7, fails the comparison
        // and counts as no integer.
        const auto truncated = appserver::integerValue(id);
        if (truncated && static_cast<double>(*truncated) == id.get<double>()) return truncated;
    }
    return std::nullopt;
}

std::string idText(const nlohmann::json& id) {
    if (id.is_string()) return id.get<std::string>();
    if (const auto integer = exactInteger(id)) return std::to_string(*integer);
    return id.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

AppServerMessageMetadata AppServerMessageMetadata::fromMessage(std::string_view message) {
    AppServerMessageMetadata metadata;
    metadata.byteCount = static_cast<std::int64_t>(message.size());
    const auto object = appserver::parseObject(message);
    if (!object) {
        metadata.kind = "non-JSON";
        return metadata;
    }
    const auto method = object->find("method");
    // The method is tested first, so a message with both a method and an id is described as a
    // notification and gets no responseID.
    if (method != object->end() && method->is_string()) {
        metadata.kind = "notification " + method->get<std::string>();
        return metadata;
    }
    const auto id = object->find("id");
    if (id != object->end()) {
        metadata.kind = std::string(object->contains("error") ? "error response" : "response") + " id=" + idText(*id);
        metadata.responseID = exactInteger(*id);
        return metadata;
    }
    metadata.kind = "unknown JSON";
    return metadata;
}

}  // namespace quorvin::connections
