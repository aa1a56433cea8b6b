// Request texts byte for byte, the readers of responses and notifications, the status mapping and
// the delivery gate.
#include "app/connections/codex/AppServerMessageMetadata.h"
#include "app/connections/codex/AppServerMessages.h"
#include "app/connections/codex/AppServerStatusDeliveryGate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quorvin::connections;
namespace as = quorvin::connections::appserver;
using nlohmann::json;

namespace {

// Builds a loaded-list response with a chosen number of distinct thread ids, so the size limit can
// be tested right at its edge. The cursor is pasted in as raw JSON: the default gives a bare null,
// and a string cursor would have to bring its own quotes.
std::string loadedList(int count, const std::string& cursor = "null") {
    std::string data;
    // The comma goes in front of each element but the first, so a count of 2 gives "t1000","t1001"
    // and a count of 0 leaves the array empty. Starting at 1000 keeps the ids equally long for the
    // counts used here, so their text order is also their number order.
    for (int i = 0; i < count; ++i) data += (i ? ",\"t" : "\"t") + std::to_string(1000 + i) + "\"";
    return R"({"id":7,"result":{"data":[)" + data + R"(],"nextCursor":)" + cursor + "}}";
}

// A value nested a million levels (2 MB, well within a message's size): copying or printing it
// would recurse that deep.
std::string millionDeep() {
    // One million opening and one million closing brackets make the 2,000,000 bytes; the nesting
    // is balanced, so depth is the one unusual thing about the value.
    constexpr std::size_t levels = 1'000'000;
    return std::string(levels, '[') + std::string(levels, ']');
}

}  // namespace

// The comparison is on text, not on parsed JSON, so member order and the absence of spaces count
// too: method comes first, then id, then params. Reordering members in a builder fails here even
// though the JSON would mean the same.
TEST(AppServerRequests, areTheExactTexts) {
    // The opt-out list names item, diff, plan and token-usage notifications. The turn/started,
    // turn/completed, thread/started and thread/status/changed methods that the readers below
    // depend on must stay out of it, or status tracking would lose its input.
    EXPECT_EQ(as::initializeRequest(1),
              R"({"method":"initialize","id":1,"params":{"clientInfo":{"name":"velmoraine","title":"Quorvin","version":"0.1"},)"
              R"("capabilities":{"experimentalApi":true,"optOutNotificationMethods":["item/started","item/completed",)"
              R"("item/agentMessage/delta","item/plan/delta","item/reasoning/summaryTextDelta","item/reasoning/summaryPartAdded",)"
              R"("item/reasoning/textDelta","item/commandExecution/outputDelta","item/fileChange/outputDelta",)"
              R"("turn/diff/updated","turn/plan/updated","thread/tokenUsage/updated"]}}})");
    // A notification has no id, which is why this builder takes no argument and no answer can be
    // matched to it.
    EXPECT_EQ(as::initializedNotification(), R"({"method":"initialized","params":{}})");
    EXPECT_EQ(as::threadReadRequest("thr", 101, false),
              R"({"method":"thread/read","id":101,"params":{"threadId":"thr","includeTurns":false}})");
    EXPECT_EQ(as::threadReadRequest("thr", 102, true),
              R"({"method":"thread/read","id":102,"params":{"threadId":"thr","includeTurns":true}})");
    EXPECT_EQ(as::threadResumeRequest("thr", 103),
              R"({"method":"thread/resume","id":103,"params":{"threadId":"thr","excludeTurns":true}})");
    // A limit of 1 with descending order asks for just the newest turn. This pairs with
    // latestTurn, which refuses a response holding two turns.
    EXPECT_EQ(as::latestTurnRequest("thr", 104),
              R"({"method":"thread/turns/list","id":104,"params":{"threadId":"thr","limit":1,"sortDirection":"desc","itemsView":"notLoaded"}})");
    // The limit of 100 matches the reader: loadedThreadIDs accepts 100 entries and refuses 101, so
    // the two numbers have to change together.
    EXPECT_EQ(as::loadedThreadsRequest(105), R"({"method":"thread/loaded/list","id":105,"params":{"limit":100}})");
    EXPECT_EQ(as::backgroundTerminalsRequest("thr", 106),
              R"({"method":"thread/backgroundTerminals/list","id":106,"params":{"threadId":"thr","limit":100}})");
}

TEST(AppServerRequests, escapeThreadIdsAsJsonStrings) {
    // The C++ literal holds a quote, a backslash and a real newline, the characters that would
    // break the request if the id were pasted in unescaped.
    const std::string text = as::threadReadRequest("a\"b\\c\n", 100, false);
    // Inside the raw string each escape is two literal characters, so the newline must be sent as
    // a backslash followed by n.
    EXPECT_EQ(text, R"({"method":"thread/read","id":100,"params":{"threadId":"a\"b\\c\n","includeTurns":false}})");
    // Parsing the text again must give back the original id, which shows that the escaping loses
    // nothing and is not applied twice.
    EXPECT_EQ(json::parse(text)["params"]["threadId"], "a\"b\\c\n");
}

// The kind is a one-line summary for people, while responseID is set just for integer ids. An id
// of "abc" therefore shows up in the kind but leaves responseID empty.
TEST(AppServerReaders, metadataSummarisesEveryShape) {
    struct Case { std::string message, kind; std::optional<std::int64_t> id; };
    // Valid JSON that is not an object, such as [1,2], is also called non-JSON. An error member
    // counts by its presence, so "error":null still makes an error response. The last case puts
    // the deeply nested value in the id, which the summary would otherwise have to print.
    const std::vector<Case> cases = {
        {"[1,2]", "non-JSON", std::nullopt},
        {"not json", "non-JSON", std::nullopt},
        {R"({"method":"turn/started","params":{}})", "notification turn/started", std::nullopt},
        {R"({"id":101,"error":{"code":1}})", "error response id=101", 101},
        {R"({"id":5,"result":{}})", "response id=5", 5},
        {R"({"id":"abc","result":{}})", "response id=abc", std::nullopt},
        {R"({"id":null,"error":null})", "error response id=null", std::nullopt},
        {R"({"other":1})", "unknown JSON", std::nullopt},
        {R"({"id":)" + millionDeep() + R"(,"result":{}})", "non-JSON", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto metadata = AppServerMessageMetadata::fromMessage(c.message);
        // Cutting the message to 80 characters keeps a failure of the nested case from printing
        // two million brackets.
        EXPECT_EQ(metadata.kind, c.kind) << c.message.substr(0, 80);
        EXPECT_EQ(metadata.responseID, c.id) << c.message.substr(0, 80);
        // The byte count is that of the raw message and holds even when the text could not be read
        // as JSON.
        EXPECT_EQ(metadata.byteCount, static_cast<std::int64_t>(c.message.size()));
    }
}

TEST(AppServerReaders, initializeResultNeedsIdOneAndAResult) {
    EXPECT_TRUE(as::isInitializeResult(R"({"id":1,"result":null})"));
    EXPECT_TRUE(as::isInitializeResult(R"({"id":1.0,"result":{}})"));
    EXPECT_FALSE(as::isInitializeResult(R"({"id":1,"error":{}})"));
    EXPECT_FALSE(as::isInitializeResult(R"({"id":"1","result":{}})"));
    EXPECT_FALSE(as::isInitializeResult(R"({"id":2,"result":{}})"));
}

// The server's message picks the wording and the code is added in brackets. Without a numeric
// code, as with "7" in quotes, the bracket says 未知 (unknown). When error is missing or not an
// object, the text about missing thread metadata is used instead.
TEST(AppServerReaders, serverErrorDescriptions) {
    struct Case { std::string message, text; };
    const std::vector<Case> cases = {
        {R"({"id":3,"error":{"code":-32600,"message":"thread not loaded: abc"}})", "会话未加载（-32600）"},
        {R"({"id":3,"error":{"code":-32600,"message":"no rollout found for thread id abc"}})", "会话没有可恢复存档（-32600）"},
        {R"({"id":3,"error":{"message":"thread not loaded: abc"}})", "会话未加载（未知）"},
        {R"({"id":3,"error":{"code":"7","message":"boom"}})", "请求被服务器拒绝（未知）"},
        {R"({"id":3,"error":{"code":12}})", "请求被服务器拒绝（12）"},
        {R"({"id":3,"result":{}})", "响应缺少预期会话元数据"},
        {R"({"id":3,"error":"text"})", "响应缺少预期会话元数据"},
        {"garbage", "响应缺少预期会话元数据"},
    };
    for (const auto& c : cases) EXPECT_EQ(as::serverErrorDescription(c.message), c.text) << c.message;
}

// The reader gives the full set of ids or nothing, so a caller cannot mistake one page of a longer
// list for the whole.
TEST(AppServerReaders, loadedThreadListsMustBeCompleteAndSmall) {
    // Ids come back sorted and without repeats: b, a, b becomes a, b.
    EXPECT_EQ(as::loadedThreadIDs(R"({"id":7,"result":{"data":["b","a","b"],"nextCursor":null}})"),
              (std::vector<std::string>{"a", "b"}));
    // A missing nextCursor means the same as null, namely that no further page exists.
    EXPECT_EQ(as::loadedThreadIDs(R"({"id":7,"result":{"data":["b"]}})"), (std::vector<std::string>{"b"}));
    // A string cursor announces another page, so the ids already received are refused as well.
    EXPECT_EQ(as::loadedThreadIDs(R"({"id":7,"result":{"data":["a"],"nextCursor":"page2"}})"), std::nullopt);
    // One entry that is not a string spoils the list; the readable "a" is not returned on its own.
    EXPECT_EQ(as::loadedThreadIDs(R"({"id":7,"result":{"data":["a",3]}})"), std::nullopt);
    EXPECT_EQ(as::loadedThreadIDs(R"({"id":7,"result":[]})"), std::nullopt);
    EXPECT_EQ(as::loadedThreadIDs(loadedList(100))->size(), 100u);
    EXPECT_EQ(as::loadedThreadIDs(loadedList(101)), std::nullopt);
    // No loaded threads is a valid answer and gives an empty vector, which callers must keep apart
    // from nullopt for an unreadable or incomplete list.
    EXPECT_EQ(as::loadedThreadIDs(loadedList(0)), std::vector<std::string>{});
}

TEST(AppServerReaders, eligibleRootThreadsAndExclusions) {
    // Splices the members under test in after a fixed id, and the three closing braces end the
    // thread, the result and the message.
    const auto thread = [](const std::string& members) {
        return R"({"id":9,"result":{"thread":{"id":"T",)" + members + "}}}";
    };
    // Eligible and excluded are not opposites. A subagent, an ephemeral or a not-loaded thread is
    // positively excluded, whereas a thread with ephemeral missing or with source exec is neither,
    // so code that needs a definite exclusion must not use "not eligible" for it.
    struct Case { std::string message; bool eligible, excluded; };
    const std::vector<Case> cases = {
        {thread(R"("ephemeral":false,"source":"cli","status":{"type":"idle"})"), true, false},
        {thread(R"("ephemeral":false,"source":"vscode","status":{"type":"active"})"), true, false},
        {thread(R"("ephemeral":false,"source":"appServer","status":{"type":"systemError"})"), true, false},
        {thread(R"("source":"cli","status":{"type":"idle"})"), false, false},                     // ephemeral missing
        {thread(R"("ephemeral":true,"source":"cli","status":{"type":"idle"})"), false, true},
        {thread(R"("ephemeral":false,"source":{"subAgent":{}},"status":{"type":"idle"})"), false, true},
        {thread(R"("ephemeral":false,"source":"cli","status":{"type":"notLoaded"})"), false, true},
        {thread(R"("ephemeral":false,"source":"exec","status":{"type":"idle"})"), false, false},
        {thread(R"("ephemeral":false,"source":"cli","status":{}})"), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(as::eligibleRootThreadID(c.message).has_value(), c.eligible) << c.message;
        EXPECT_EQ(as::isExcludedThread(c.message), c.excluded) << c.message;
    }
    // A started notification carries the thread in params.
    EXPECT_EQ(as::eligibleRootThreadID(
                  R"({"method":"thread/started","params":{"thread":{"id":"N","ephemeral":false,"source":"cli","status":{"type":"idle"}}}})"),
              "N");
    // The rule for a missing ephemeral holds for notifications too: absence is not read as false.
    EXPECT_EQ(as::eligibleRootThreadID(
                  R"({"method":"thread/started","params":{"thread":{"id":"N","source":"cli","status":{"type":"idle"}}}})"),
              std::nullopt);
}

// The reader takes the expected request id, so that an answer to another request is not taken for
// this one.
TEST(AppServerReaders, threadReadResults) {
    EXPECT_EQ(as::threadReadResult(R"({"id":5,"result":{"thread":{"id":"T","status":{"type":"idle"}}}})", 5),
              (as::ThreadReadResult{"T", AppServerThreadStatus::idle, std::nullopt}));
    // The content is fine, but the response carries id 6 where 5 was asked for.
    EXPECT_EQ(as::threadReadResult(R"({"id":6,"result":{"thread":{"id":"T","status":{"type":"idle"}}}})", 5), std::nullopt);
    EXPECT_EQ(as::threadReadResult(R"({"id":5,"result":{"thread":{"id":"T","status":{}}}})", 5), std::nullopt);
    // The finished turn u1 is not reported while the later u2 is still in progress, so the outcome
    // stays empty and an old completion is not announced again.
    EXPECT_EQ(as::threadReadResult(
                  R"({"id":5,"result":{"thread":{"id":"T","status":{"type":"active"},"turns":[{"id":"u1","status":"completed"},{"id":"u2","status":"inProgress"}]}}})",
                  5),
              (as::ThreadReadResult{"T", AppServerThreadStatus::active, std::nullopt}));
    // Here the one turn has ended, so the result carries its outcome together with the turn id.
    EXPECT_EQ(as::threadReadResult(
                  R"({"id":5,"result":{"thread":{"id":"T","status":{"type":"idle"},"turns":[{"id":"u2","status":"failed"}]}}})", 5),
              (as::ThreadReadResult{"T", AppServerThreadStatus::idle, AppServerTurnOutcome{AppServerTurnOutcome::Kind::failed, "u2"}}));
}

// Two turns, an empty turn id, an unknown status word or an error member each make the whole
// response unusable, the last even when a well-formed result stands beside it.
TEST(AppServerReaders, latestTurnNeedsExactlyOneReadableTurn) {
    EXPECT_EQ(as::latestTurn(R"({"id":5,"result":{"data":[{"id":"u","status":"interrupted"}]}})"),
              std::make_pair(std::string("u"), AppServerTurnStatus::interrupted));
    EXPECT_EQ(as::latestTurn(R"({"id":5,"result":{"data":[{"id":"u","status":"completed"},{"id":"v","status":"completed"}]}})"), std::nullopt);
    EXPECT_EQ(as::latestTurn(R"({"id":5,"result":{"data":[{"id":"","status":"completed"}]}})"), std::nullopt);
    EXPECT_EQ(as::latestTurn(R"({"id":5,"result":{"data":[{"id":"u","status":"weird"}]}})"), std::nullopt);
    EXPECT_EQ(as::latestTurn(R"({"id":5,"error":{},"result":{"data":[{"id":"u","status":"completed"}]}})"), std::nullopt);
}

TEST(AppServerReaders, backgroundTerminalCounts) {
    // Entries are counted by being objects; their contents do not matter, so two empty ones give
    // 2.
    EXPECT_EQ(as::backgroundTerminalCount(R"({"id":5,"result":{"data":[{},{}]}})", 5), 2u);
    // Zero is a real answer, that nothing is running, and differs from nullopt, which means the
    // count is not known.
    EXPECT_EQ(as::backgroundTerminalCount(R"({"id":5,"result":{"data":[]}})", 5), 0u);
    EXPECT_EQ(as::backgroundTerminalCount(R"({"id":4,"result":{"data":[]}})", 5), std::nullopt);
    EXPECT_EQ(as::backgroundTerminalCount(R"({"id":5,"result":{"data":[1]}})", 5), std::nullopt);
}

TEST(AppServerReaders, statusNotificationsAndLifecycleEvents) {
    // The thread id sits in a different place for each method: params.threadId for a status
    // change, params.thread.id for a started thread.
    EXPECT_EQ(as::threadStatusNotification(
                  R"({"method":"thread/status/changed","params":{"threadId":"T","status":{"type":"active","activeFlags":["waitingOnUserInput"]}}})"),
              (as::ThreadStatusUpdate{"T", AppServerThreadStatus::waitingOnUserInput}));
    EXPECT_EQ(as::threadStatusNotification(
                  R"({"method":"thread/started","params":{"thread":{"id":"N","status":{"type":"idle"}}}})"),
              (as::ThreadStatusUpdate{"N", AppServerThreadStatus::idle}));
    EXPECT_EQ(as::threadStatusNotification(R"({"method":"thread/status/changed","params":{"threadId":"T"}})"), std::nullopt);
    // With unreadable depth inside activeFlags the whole notification is dropped, rather than
    // reported as plain active.
    EXPECT_EQ(as::threadStatusNotification(R"({"method":"thread/status/changed","params":{"threadId":"T","status":)"
                                           R"({"type":"active","activeFlags":)" + millionDeep() + "}}}"),
              std::nullopt);

    EXPECT_EQ(as::lifecycleEvent(R"({"method":"turn/started","params":{"threadId":"T"}})"),
              AppServerLifecycleEvent::turnStarted("T"));
    // A completed turn without a status counts as not failed; the flag is set by the status
    // "failed".
    EXPECT_EQ(as::lifecycleEvent(R"({"method":"turn/completed","params":{"threadId":"T","turn":{}}})"),
              AppServerLifecycleEvent::turnCompleted("T", false));
    EXPECT_EQ(as::lifecycleEvent(R"({"method":"turn/completed","params":{"threadId":"T","turn":{"status":"failed"}}})"),
              AppServerLifecycleEvent::turnCompleted("T", true));
    // An error event may lack a thread and is still delivered with an empty id, whereas
    // turn/started without a thread id below gives no event.
    EXPECT_EQ(as::lifecycleEvent(R"({"method":"error","params":{}})"), AppServerLifecycleEvent::error(std::nullopt));
    EXPECT_EQ(as::lifecycleEvent(R"({"method":"turn/started","params":{}})"), std::nullopt);
}

TEST(AppServerStatusMapping, statusObjects) {
    struct Case { std::string object; std::optional<AppServerThreadStatus> status; };
    // Waiting on approval wins over waiting on user input whatever the order of the flags. A flag
    // list with a non-string entry is ignored as a whole, leaving active. Type names are
    // case-sensitive, so "Idle" is unknown, while a missing or non-string type gives no status at
    // all.
    const std::vector<Case> cases = {
        {R"({"type":"idle"})", AppServerThreadStatus::idle},
        {R"({"type":"active","activeFlags":["waitingOnUserInput","waitingOnApproval"]})", AppServerThreadStatus::waitingOnApproval},
        {R"({"type":"active","activeFlags":["waitingOnUserInput"]})", AppServerThreadStatus::waitingOnUserInput},
        {R"({"type":"active"})", AppServerThreadStatus::active},
        {R"({"type":"active","activeFlags":[]})", AppServerThreadStatus::active},
        {R"({"type":"active","activeFlags":[1,"waitingOnApproval"]})", AppServerThreadStatus::active},
        {R"({"type":"Idle"})", AppServerThreadStatus::unknown},
        {R"({"type":"notLoaded"})", AppServerThreadStatus::unknown},
        {R"({"activeFlags":[]})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"type":3})", std::nullopt},
    };
    for (const auto& c : cases) {
        // The mapping takes a pointer, so the parsed value needs a name and must live through the
        // call. A null pointer, tested below, stands for an absent status object.
        const json object = json::parse(c.object);
        EXPECT_EQ(threadStatusFromStatusObject(&object), c.status) << c.object;
    }
    EXPECT_EQ(threadStatusFromStatusObject(nullptr), std::nullopt);
    EXPECT_TRUE(isBusy(AppServerThreadStatus::waitingOnUserInput));
    EXPECT_FALSE(isBusy(AppServerThreadStatus::unknown));
}

// An outcome needs both a turn id and a reportable ending. Interrupted gives none, although
// latestTurn does report it as a status.
TEST(AppServerStatusMapping, turnOutcomes) {
    EXPECT_EQ(AppServerTurnOutcome::fromTurn(json::parse(R"({"id":"u","status":"failed"})")),
              (AppServerTurnOutcome{AppServerTurnOutcome::Kind::failed, "u"}));
    EXPECT_EQ(AppServerTurnOutcome::fromTurn(json::parse(R"({"status":"failed"})")), std::nullopt);
    EXPECT_EQ(AppServerTurnOutcome::fromTurn(json::parse(R"({"id":"u","status":"interrupted"})")), std::nullopt);
}

// The gate compares with what was last delivered for the same terminal: a change of thread or of
// status passes, an exact repeat does not.
TEST(AppServerStatusDeliveryGate, suppressesRepeatsPerTerminalUntilRemoved) {
    AppServerStatusDeliveryGate gate;
    EXPECT_TRUE(gate.shouldDeliver("S", "T1", AppServerThreadStatus::active));
    EXPECT_FALSE(gate.shouldDeliver("S", "T1", AppServerThreadStatus::active));
    EXPECT_TRUE(gate.shouldDeliver("S", "T2", AppServerThreadStatus::active));
    EXPECT_TRUE(gate.shouldDeliver("S", "T2", AppServerThreadStatus::idle));
    EXPECT_TRUE(gate.shouldDeliver("R", "T2", AppServerThreadStatus::idle));
    // The delivery to R in between did not disturb what is remembered for S, so this is still a
    // repeat.
    EXPECT_FALSE(gate.shouldDeliver("S", "T2", AppServerThreadStatus::idle));
    // Removing forgets the last delivery, so the same status passes once more, as a terminal that
    // reconnects needs.
    gate.remove("S");
    EXPECT_TRUE(gate.shouldDeliver("S", "T2", AppServerThreadStatus::idle));
}
