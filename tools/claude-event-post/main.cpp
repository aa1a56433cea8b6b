// claude-event-post: run by the Claude Code hook script with one hook payload on standard input.
// Posts one envelope marked as Claude Code to Quorvin's loopback hook-event receiver. It prints
// nothing (Claude Code would read standard output as hook instructions), always exits 0 and gives
// up within 200 ms when Quorvin is not there, so the agent never waits on it.
#include "HookPayload.h"
#include "LoopbackPost.h"
#include "TerminalOrigin.h"

#include "app/support/BoundedRead.h"
#include "app/support/ReceiverToken.h"
#include "app/support/Uuid.h"
#include "app/support/XdgPaths.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using namespace quorvin;
using namespace quorvin::claude_event_post;

constexpr std::uint16_t kReceiverPort = 46833;
// Even a receiver that accepts and never answers costs the agent less than 200 ms in all.
constexpr std::chrono::milliseconds kDeadline{150};
constexpr std::size_t kLargestRequestBytes = 16384;
// Lets a test point the hook at a receiver on another port.
constexpr const char* kPortVariable = "VELMORAINE_HOOK_RECEIVER_PORT";

std::uint16_t receiverPort() {
    const char* text = std::getenv(kPortVariable);
    if (text == nullptr) return kReceiverPort;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 65535) return kReceiverPort;
    return static_cast<std::uint16_t>(value);
}

// Only reads the token: creating it is Quorvin's business, and without it nothing listens anyway.
std::optional<std::string> existingReceiverToken() {
    const auto read = support::readFileBounded(support::receiverTokenPath(), {.maximumBytes = 4096});
    if (!read) return std::nullopt;
    std::string token = *read.contents;
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    if (!support::isReceiverTokenText(token)) return std::nullopt;
    return token;
}

double secondsSince1970() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void drain(std::FILE* input) {
    char buffer[4096];
    while (std::fread(buffer, 1, sizeof buffer, input) > 0) {
    }
}

void post(const HookPayload& payload) {
    if (!payload.hookEventName || !payload.sessionId) return;
    const auto token = existingReceiverToken();
    if (!token) return;

    nlohmann::json envelope = {{"hook_event_name", *payload.hookEventName},
                               {"session_id", *payload.sessionId},
                               {"event_id", support::uuidString()},
                               {"observed_at", secondsSince1970()}};
    if (payload.toolUseId) envelope["tool_use_id"] = *payload.toolUseId;
    if (payload.toolName) envelope["tool_name"] = *payload.toolName;
    if (payload.toolInputDigest) envelope["tool_input_digest"] = *payload.toolInputDigest;
    if (const auto application = terminalApplicationId()) envelope["terminal_application_id"] = *application;
    // Invalid UTF-8 from the payload is replaced rather than refused.
    const std::string body = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    std::string request = "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "x-velmoraine-agent: claudeCode\r\n";
    request += "x-velmoraine-token: " + *token + "\r\n";
    if (const auto terminal = controllingTerminalPath()) request += "x-velmoraine-terminal-id: " + *terminal + "\r\n";
    request += "Connection: close\r\n\r\n" + body;
    if (request.size() > kLargestRequestBytes) return;  // the receiver would refuse it
    postWithinDeadline(receiverPort(), request, kDeadline);
}

}  // namespace

int main() {
    try {
        const auto payload = readHookPayload(stdin);
        drain(stdin);  // whatever follows a bad payload, so Claude Code's write never fails
        if (payload) post(*payload);
    } catch (...) {
        // Nothing the agent should ever see.
    }
    return 0;
}
