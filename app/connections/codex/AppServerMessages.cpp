/*
 * Builds the JSON text of outgoing requests by concatenation and reads incoming messages through a
 * few typed lookups. Readers of raw messages parse the text with parseObject, then walk down with
 * member, objectMember and stringMember, which give a null pointer for an absent or wrongly typed
 * value, so one failed step ends the reading with an empty answer. The functions share no mutable
 * state. Request ids are chosen by the caller, and readers that take an id accept only the
 * response carrying it.
 */
#include "app/connections/codex/AppServerMessages.h"

#include "app/language/Localize.h"
#include "app/support/JsonNesting.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace quorvin::connections::appserver {
namespace {

using nlohmann::json;

// Sent with the initialize request as optOutNotificationMethods. Notifications that the readers
// below depend on, such as turn/started, thread/status/changed and error, must stay out of this
// list.
constexpr std::string_view kOptedOutNotificationMethods[] = {
    "item/started",
    "item/completed",
    "item/agentMessage/delta",
    "item/plan/delta",
    "item/reasoning/summaryTextDelta",
    "item/reasoning/summaryPartAdded",
    "item/reasoning/textDelta",
    "item/commandExecution/outputDelta",
    "item/fileChange/outputDelta",
    "turn/diff/updated",
    "turn/plan/updated",
    "thread/tokenUsage/updated",
};

// A JSON string literal with the escapes JSON requires; invalid UTF-8 is replaced, never thrown.
std::string quoted(std::string_view text) {
    return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The pointer refers into the given object and is usable only while that object lives, so callers
// keep the parsed value in a local variable for as long as they read from it.
const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const json* objectMember(const json& object, std::string_view key) {
    const json* value = member(object, key);
    return value && value->is_object() ? value : nullptr;
}

const std::string* stringMember(const json& object, std::string_view key) {
    const json* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool hasExpectedID(const json& object, std::int64_t expected) {
    const json* id = member(object, "id");
    if (!id) return false;
    const auto value = integerValue(*id);
    return value && *value == expected;
}

// An empty array passes, because all_of holds when there are no elements. Callers that need an
// element check the size themselves, and backgroundTerminalCount relies on the empty case to give
// 0.
bool isArrayOfObjects(const json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const json& e) { return e.is_object(); });
}

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr clamps its length to the text, so a text shorter than the prefix compares unequal
    // instead of throwing.
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<json> parseObject(std::string_view message) {
    json parsed = support::parseBoundedJson<json>(message);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

std::optional<std::int64_t> integerValue(const json& value) {
    if (value.is_number_integer()) {
        // is_number_integer is also true for unsigned values, so the upper range is tested first:
        // 9223372036854775808 read as a signed 64-bit number would turn negative.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bound lies a little under 2^63 (about 9.223e18), so the cast below never meets a
        // value outside the signed range, which would be undefined behaviour. NaN and the
        // infinities drop out here too. A value of 2.9 becomes 2 and -2.9 becomes -2.
        if (!std::isfinite(number) || number >= 9.2e18 || number <= -9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::string initializeRequest(std::int64_t id) {
    std::string list;
    for (const auto method : kOptedOutNotificationMethods) {
        // A comma goes before each entry but the first, so the array has no trailing comma, which
        // JSON forbids.
        if (!list.empty()) list += ',';
        list += quoted(method);
    }
    return "{\"method\":\"initialize\",\"id\":" + std::to_string(id) +
           ",\"params\":{\"clientInfo\":{\"name\":\"velmoraine\",\"title\":\"Quorvin\",\"version\":\"0.1\"},"
           "\"capabilities\":{\"experimentalApi\":true,\"optOutNotificationMethods\":[" +
           list + "]}}}";
}

std::string initializedNotification() { return "{\"method\":\"initialized\",\"params\":{}}"; }

// threadReadResult can fill in an outcome only from a reply that includes turns; the observer asks
// without them and learns how a turn ended through latestTurnRequest.
std::string threadReadRequest(std::string_view threadID, std::int64_t id, bool includeTurns) {
    return "{\"method\":\"thread/read\",\"id\":" + std::to_string(id) + ",\"params\":{\"threadId\":" +
           quoted(threadID) + ",\"includeTurns\":" + (includeTurns ? "true" : "false") + "}}";
}

// The reply is read with threadReadResult, which needs the thread's id and status but can do
// without its turns.
std::string threadResumeRequest(std::string_view threadID, std::int64_t id) {
    return "{\"method\":\"thread/resume\",\"id\":" + std::to_string(id) + ",\"params\":{\"threadId\":" +
           quoted(threadID) + ",\"excludeTurns\":true}}";
}

// Descending order with a limit of 1 yields just the newest turn, which is what latestTurn
// expects: it refuses a data array of any other size.
std::string latestTurnRequest(std::string_view threadID, std::int64_t id) {
    return "{\"method\":\"thread/turns/list\",\"id\":" + std::to_string(id) + ",\"params\":{\"threadId\":" +
           quoted(threadID) + ",\"limit\":1,\"sortDirection\":\"desc\",\"itemsView\":\"notLoaded\"}}";
}

// The limit is written out in the text and must agree with kMaximumLoadedThreads, above which
// loadedThreadIDs rejects the list.
std::string loadedThreadsRequest(std::int64_t id) {
    return "{\"method\":\"thread/loaded/list\",\"id\":" + std::to_string(id) + ",\"params\":{\"limit\":100}}";
}

// The observer only tells zero from more than zero, so a single page is enough and no cursor is
// followed.
std::string backgroundTerminalsRequest(std::string_view threadID, std::int64_t id) {
    return "{\"method\":\"thread/backgroundTerminals/list\",\"id\":" + std::to_string(id) +
           ",\"params\":{\"threadId\":" + quoted(threadID) + ",\"limit\":100}}";
}

// A result of any type counts, even null, since member tests only for presence. A reply that has
// an error in its place gives false, which the observer takes as a refused initialization.
bool isInitializeResult(std::string_view message) {
    const auto object = parseObject(message);
    return object && hasExpectedID(*object, kInitializeRequestID) && member(*object, "result");
}

// Two known message prefixes get a sentence of their own and other errors a general one; the code
// follows in brackets. A reply without an error object gives a fixed text, so callers may also
// pass a response that merely failed to parse as a thread.
std::string serverErrorDescription(std::string_view message) {
    const auto object = parseObject(message);
    const json* error = object ? objectMember(*object, "error") : nullptr;
    if (!error) return "响应缺少预期会话元数据";
    const json* code = member(*error, "code");
    // A code that is missing, fractional or a string is shown as 未知.
    const std::string codeText =
        code && code->is_number_integer() ? std::to_string(code->get<std::int64_t>()) : std::string("未知");
    const std::string* text = stringMember(*error, "message");
    const std::string_view errorMessage = text ? std::string_view(*text) : std::string_view();
    std::string base = "请求被服务器拒绝";
    if (startsWith(errorMessage, "no rollout found for thread id ")) {
        base = "会话没有可恢复存档";
    } else if (startsWith(errorMessage, "thread not loaded:")) {
        base = "会话未加载";
    }
    return language::composeText("%@（%@）", {base, codeText});
}

// A notification has no id and gives nullopt, so callers can pass in whatever arrives.
std::optional<std::int64_t> responseID(std::string_view message) {
    const auto object = parseObject(message);
    const json* id = object ? member(*object, "id") : nullptr;
    return id ? integerValue(*id) : std::nullopt;
}

std::optional<std::vector<std::string>> loadedThreadIDs(std::string_view message) {
    const auto object = parseObject(message);
    const json* result = object ? objectMember(*object, "result") : nullptr;
    if (!result) return std::nullopt;
    const json* cursor = member(*result, "nextCursor");
    // A cursor means that the list goes on. The observer compares whole lists between sweeps, so a
    // partial one would later make the threads of the other pages look newly loaded.
    if (cursor && !cursor->is_null()) return std::nullopt;
    const json* data = member(*result, "data");
    if (!data || !data->is_array() || data->size() > kMaximumLoadedThreads) return std::nullopt;
    // The set drops repeated ids, so the observer sends one read per thread. A single entry that
    // is not a string voids the whole list.
    std::set<std::string> ids;
    for (const json& id : *data) {
        if (!id.is_string()) return std::nullopt;
        ids.insert(id.get<std::string>());
    }
    return std::vector<std::string>(ids.begin(), ids.end());
}

// Answers the id only for a thread that can serve as a main thread: explicitly not ephemeral, from
// one of three sources, and with a status type that means it is loaded. A missing or wrongly typed
// field disqualifies it. The nullopt does not tell a barred thread from an unreadable message;
// isExcludedThread makes that distinction.
std::optional<std::string> eligibleRootThreadID(std::string_view message) {
    const auto object = parseObject(message);
    if (!object) return std::nullopt;
    const json* holder = objectMember(*object, "result");
    // A thread/read response holds the thread under result, a thread/started notification under
    // params.
    if (!holder) holder = objectMember(*object, "params");
    const json* thread = holder ? objectMember(*holder, "thread") : nullptr;
    const std::string* id = thread ? stringMember(*thread, "id") : nullptr;
    if (!id) return std::nullopt;
    const json* ephemeral = member(*thread, "ephemeral");
    if (!ephemeral || !ephemeral->is_boolean() || ephemeral->get<bool>()) return std::nullopt;
    const std::string* source = stringMember(*thread, "source");
    // A source given as an object, the form in which isExcludedThread looks for subAgent, yields
    // no string and is refused here.
    if (!source || (*source != "cli" && *source != "vscode" && *source != "appServer")) return std::nullopt;
    const json* status = objectMember(*thread, "status");
    if (!status) return std::nullopt;
    const std::string* type = stringMember(*status, "type");
    const std::string_view typeText = type ? std::string_view(*type) : std::string_view();
    if (typeText != "active" && typeText != "idle" && typeText != "systemError") return std::nullopt;
    return *id;
}

// True only on positive evidence. The observer marks its sweep unresolved when a thread is neither
// eligible nor excluded, so an error reply or an unfamiliar source must give false here.
bool isExcludedThread(std::string_view message) {
    const auto object = parseObject(message);
    const json* result = object ? objectMember(*object, "result") : nullptr;
    const json* thread = result ? objectMember(*result, "thread") : nullptr;
    if (!thread) return false;
    const json* ephemeral = member(*thread, "ephemeral");
    if (ephemeral && ephemeral->is_boolean() && ephemeral->get<bool>()) return true;
    const json* source = objectMember(*thread, "source");
    if (source && member(*source, "subAgent")) return true;
    const json* status = objectMember(*thread, "status");
    const std::string* type = status ? stringMember(*status, "type") : nullptr;
    return type && *type == "notLoaded";
}

std::optional<ThreadReadResult> threadReadResult(std::string_view message, std::int64_t requestID) {
    const auto object = parseObject(message);
    if (!object || !hasExpectedID(*object, requestID)) return std::nullopt;
    const json* result = objectMember(*object, "result");
    const json* thread = result ? objectMember(*result, "thread") : nullptr;
    const std::string* id = thread ? stringMember(*thread, "id") : nullptr;
    if (!id) return std::nullopt;
    const auto status = threadStatusFromStatusObject(objectMember(*thread, "status"));
    if (!status) return std::nullopt;
    ThreadReadResult read{*id, *status, std::nullopt};
    const json* turns = member(*thread, "turns");
    // The last element is taken as the latest turn. Missing, empty or malformed turns leave the
    // outcome empty without failing the read.
    if (turns && !turns->empty() && isArrayOfObjects(*turns)) read.outcome = AppServerTurnOutcome::fromTurn(turns->back());
    return read;
}

// Expects the single turn that latestTurnRequest asks for. An empty page, an unlisted status and
// an error reply all give nullopt, which the observer treats as a turn of unknown state.
std::optional<std::pair<std::string, AppServerTurnStatus>> latestTurn(std::string_view message) {
    const auto object = parseObject(message);
    if (!object || member(*object, "error")) return std::nullopt;
    const json* result = objectMember(*object, "result");
    const json* data = result ? member(*result, "data") : nullptr;
    if (!data || !isArrayOfObjects(*data) || data->size() != 1) return std::nullopt;
    const json& turn = data->front();
    const std::string* id = stringMember(turn, "id");
    const std::string* status = stringMember(turn, "status");
    // Turn ids serve to recognise turns already announced; an empty id would make different turns
    // look the same.
    if (!id || id->empty() || !status) return std::nullopt;
    const auto turnStatus = turnStatusFromRaw(*status);
    if (!turnStatus) return std::nullopt;
    return std::make_pair(*id, *turnStatus);
}

// 0 and nullopt differ in effect: 0 lets the observer report idle, while nullopt ends the check
// without a report.
std::optional<std::size_t> backgroundTerminalCount(std::string_view message, std::int64_t requestID) {
    const auto object = parseObject(message);
    if (!object || !hasExpectedID(*object, requestID)) return std::nullopt;
    const json* result = objectMember(*object, "result");
    const json* data = result ? member(*result, "data") : nullptr;
    if (!data || !isArrayOfObjects(*data)) return std::nullopt;
    return data->size();
}

// The status sits beside threadId in one notification and inside the thread object in the other.
// It is returned as a copy, so the result does not depend on the lifetime of params.
std::optional<std::pair<std::string, json>> threadStatusPayload(std::string_view method, const json& params) {
    if (method == "thread/status/changed") {
        const std::string* id = stringMember(params, "threadId");
        const json* status = objectMember(params, "status");
        if (!id || !status) return std::nullopt;
        return std::make_pair(*id, *status);
    }
    if (method == "thread/started") {
        const json* thread = objectMember(params, "thread");
        const std::string* id = thread ? stringMember(*thread, "id") : nullptr;
        const json* status = thread ? objectMember(*thread, "status") : nullptr;
        if (!id || !status) return std::nullopt;
        return std::make_pair(*id, *status);
    }
    return std::nullopt;
}

std::optional<ThreadStatusUpdate> threadStatusNotification(std::string_view message) {
    const auto object = parseObject(message);
    if (!object) return std::nullopt;
    const std::string* method = stringMember(*object, "method");
    const json* params = objectMember(*object, "params");
    if (!method || !params) return std::nullopt;
    const auto payload = threadStatusPayload(*method, *params);
    if (!payload) return std::nullopt;
    // A type other than idle or active still gives an update, with the state unknown; only a
    // missing or non-string type gives none.
    const auto status = threadStatusFromStatusObject(&payload->second);
    if (!status) return std::nullopt;
    return ThreadStatusUpdate{payload->first, *status};
}

std::optional<AppServerLifecycleEvent> lifecycleEvent(std::string_view message) {
    const auto object = parseObject(message);
    if (!object) return std::nullopt;
    const std::string* method = stringMember(*object, "method");
    const json* params = objectMember(*object, "params");
    if (!method || !params) return std::nullopt;
    const std::string* threadID = stringMember(*params, "threadId");
    if (*method == "turn/started") {
        if (!threadID) return std::nullopt;
        return AppServerLifecycleEvent::turnStarted(*threadID);
    }
    if (*method == "turn/completed") {
        const json* turn = objectMember(*params, "turn");
        if (!threadID || !turn) return std::nullopt;
        const std::string* status = stringMember(*turn, "status");
        // Only the text failed sets the flag. A missing status, or another one such as
        // interrupted, counts as not failed.
        return AppServerLifecycleEvent::turnCompleted(*threadID, status && *status == "failed");
    }
    if (*method == "error") {
        return AppServerLifecycleEvent::error(threadID ? std::optional<std::string>(*threadID) : std::nullopt);
    }
    return std::nullopt;
}

}  // namespace quorvin::connections::appserver
