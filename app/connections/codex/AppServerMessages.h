#pragma once
// Every message the application exchanges with a Codex app server: the exact request texts it
// sends and the readers of what it receives. Readers never fail: what does not fit gives nullopt,
// false or a fixed text.
#include "app/connections/codex/AppServerLifecycleEvent.h"
#include "app/connections/codex/AppServerThreadStatus.h"
#include "app/connections/codex/AppServerTurnOutcome.h"
#include "app/connections/codex/AppServerTurnStatus.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvin::connections::appserver {

// The id of every initialize request; no other request ever uses it.
inline constexpr std::int64_t kInitializeRequestID = 1;
inline constexpr std::size_t kMaximumLoadedThreads = 100;

std::string initializeRequest(std::int64_t id);
std::string initializedNotification();
std::string threadReadRequest(std::string_view threadID, std::int64_t id, bool includeTurns);
std::string threadResumeRequest(std::string_view threadID, std::int64_t id);
std::string latestTurnRequest(std::string_view threadID, std::int64_t id);
std::string loadedThreadsRequest(std::int64_t id);
std::string backgroundTerminalsRequest(std::string_view threadID, std::int64_t id);

struct ThreadReadResult {
    std::string threadID;
    AppServerThreadStatus status = AppServerThreadStatus::unknown;
    std::optional<AppServerTurnOutcome> outcome;
    friend bool operator==(const ThreadReadResult&, const ThreadReadResult&) = default;
};

struct ThreadStatusUpdate {
    std::string threadID;
    AppServerThreadStatus status = AppServerThreadStatus::unknown;
    friend bool operator==(const ThreadStatusUpdate&, const ThreadStatusUpdate&) = default;
};

bool isInitializeResult(std::string_view message);
std::string serverErrorDescription(std::string_view message);
std::optional<std::int64_t> responseID(std::string_view message);
// Distinct ids in ascending order; nullopt when another page follows or there are over 100.
std::optional<std::vector<std::string>> loadedThreadIDs(std::string_view message);
std::optional<std::string> eligibleRootThreadID(std::string_view message);
bool isExcludedThread(std::string_view message);
std::optional<ThreadReadResult> threadReadResult(std::string_view message, std::int64_t requestID);
std::optional<std::pair<std::string, AppServerTurnStatus>> latestTurn(std::string_view message);
std::optional<std::size_t> backgroundTerminalCount(std::string_view message, std::int64_t requestID);
// The thread id and status object of a "thread/status/changed" or "thread/started" payload.
std::optional<std::pair<std::string, nlohmann::json>> threadStatusPayload(std::string_view method,
                                                                          const nlohmann::json& params);
std::optional<ThreadStatusUpdate> threadStatusNotification(std::string_view message);
std::optional<AppServerLifecycleEvent> lifecycleEvent(std::string_view message);

// A JSON object parsed from the message, or nullopt (not JSON, not an object).
std::optional<nlohmann::json> parseObject(std::string_view message);
// The integer value of a number member (fractions are cut off); nullopt for other values.
std::optional<std::int64_t> integerValue(const nlohmann::json& value);

}  // namespace quorvin::connections::appserver
