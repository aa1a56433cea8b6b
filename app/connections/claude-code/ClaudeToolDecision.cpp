/*
 * Turns a log export body into a flat list by walking resourceLogs, scopeLogs and logRecords. Each
 * record's attributes are laid over those of its resource, then decisionFrom() keeps just the
 * records whose event is a tool decision with a session and a decision text. Missing or misshapen
 * parts below the top array are skipped, so the remaining records still count.
 */
#include "app/connections/claude-code/ClaudeToolDecision.h"
#include "app/support/JsonNesting.h"

#include <map>
#include <nlohmann/json.hpp>

namespace quorvin::connections {
namespace {

using Json = nlohmann::json;
using Attributes = std::map<std::string, std::string, std::less<>>;

// The member `key` of `object` when it is an array, else nullptr.
const Json* arrayMember(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found != object.end() && found->is_array() ? &*found : nullptr;
}

Attributes stringAttributes(const Json* attributes) {
    Attributes map;
    if (attributes == nullptr) return map;
    for (const auto& attribute : *attributes) {
        if (!attribute.is_object()) continue;
        const auto key = attribute.find("key");
        const auto value = attribute.find("value");
        if (key == attribute.end() || !key->is_string() || value == attribute.end() || !value->is_object()) continue;
        const auto text = value->find("stringValue");
        if (text == value->end() || !text->is_string()) continue;
        // When a key occurs twice in one list, the later string value wins.
        map[key->get<std::string>()] = text->get<std::string>();
    }
    return map;
}

std::optional<std::string> lookup(const Attributes& attributes, std::string_view key) {
    const auto found = attributes.find(key);
    if (found == attributes.end()) return std::nullopt;
    return found->second;
}

std::optional<ClaudeToolDecision> decisionFrom(const Json& record, const Attributes& resourceAttributes) {
    Attributes merged = stringAttributes(arrayMember(record, "attributes"));
    merged.insert(resourceAttributes.begin(), resourceAttributes.end());  // keeps the record's own values

    auto eventName = lookup(merged, "event.name");
    // The fallback looks at the merged map, so a resource's "event.name" takes precedence over a
    // record's "event_name". With neither, the empty optional compares unequal to the text below
    // and the record is dropped.
    if (!eventName) eventName = lookup(merged, "event_name");
    if (eventName != "tool_decision") return std::nullopt;
    auto session = lookup(merged, "session.id");
    if (!session) session = lookup(merged, "session_id");
    if (!session) return std::nullopt;
    auto decision = lookup(merged, "decision");
    if (!decision) return std::nullopt;
    // A missing source or tool use id is passed on as nullopt; ClaudeDecisionFilter turns such
    // decisions away.
    return ClaudeToolDecision{std::move(*session), std::move(*decision), lookup(merged, "source"),
                              lookup(merged, "tool_use_id")};
}

}  // namespace

std::vector<ClaudeToolDecision> decisions(std::string_view requestBody) {
    std::vector<ClaudeToolDecision> found;
    const Json document = support::parseBoundedJson<Json>(requestBody);
    const Json* resourceLogs = arrayMember(document, "resourceLogs");
    if (resourceLogs == nullptr) return found;
    for (const auto& resourceLog : *resourceLogs) {
        // Checked for the whole array before anything is collected: with [{...}, 5] the result is
        // empty, even if the first element holds decisions.
        if (!resourceLog.is_object()) return {};  // the document must hold an array of objects
    }
    for (const auto& resourceLog : *resourceLogs) {
        const auto resource = resourceLog.find("resource");
        // A resource that is not an object gives a null array here and so no attributes.
        const Attributes resourceAttributes =
            resource != resourceLog.end() ? stringAttributes(arrayMember(*resource, "attributes")) : Attributes{};
        const Json* scopeLogs = arrayMember(resourceLog, "scopeLogs");
        if (scopeLogs == nullptr) continue;
        for (const auto& scopeLog : *scopeLogs) {
            const Json* records = arrayMember(scopeLog, "logRecords");
            if (records == nullptr) continue;
            for (const auto& record : *records) {
                if (auto decision = decisionFrom(record, resourceAttributes)) found.push_back(std::move(*decision));
            }
        }
    }
    return found;
}

}  // namespace quorvin::connections
