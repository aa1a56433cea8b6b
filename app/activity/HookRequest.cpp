/*
 * Judges the bytes of a hook request received so far and gives a status, an envelope with status
 * ok, or an empty outcome while the head or body is still incomplete. The checks run in a fixed
 * order: readable head, origin, token, remaining refusals, body. It works only from its arguments,
 * so a caller can repeat it on the grown buffer as more bytes arrive.
 */
#include "app/activity/HookRequest.h"

#include "app/support/ConstantTime.h"
#include "app/support/HttpRequestReader.h"

namespace quorvin::activity {
namespace {

constexpr support::HttpRequestLimits kLimits{HookRequest::kLargestRequestBytes, HookRequest::kLargestContentLength};

HookRequest::Outcome replyWith(HookRequest::Status status) {
    return {status, std::nullopt};
}

// Only the size refusal has a status of its own; the others become 400.
HookRequest::Status statusOf(support::HttpRefusal refusal) {
    return refusal == support::HttpRefusal::payloadTooLarge ? HookRequest::Status::payloadTooLarge
                                                            : HookRequest::Status::badRequest;
}

}  // namespace

HookRequest::Outcome HookRequest::evaluate(std::string_view received, bool peerFinishedSending,
                                           std::string_view token) {
    const auto reading = support::readHttpRequest(received, peerFinishedSending, kLimits);
    // Without a head there are no headers to check, so a refusal at this stage is answered before
    // the token test.
    if (!reading.head) return reading.refusal ? replyWith(statusOf(*reading.refusal)) : Outcome{};

    // Only the user's own programs know the token; browsers always send an Origin header.
    if (reading.head->header("origin")) return replyWith(Status::forbidden);
    const auto presented = header(received, kTokenHeader);
    // An empty expected token refuses every request rather than matching an empty header. The
    // constant-time comparison keeps the reply time from showing how much of a guess was right.
    if (token.empty() || !presented || !support::constantTimeEquals(*presented, token))
        return replyWith(Status::forbidden);

    // Held back until the token has matched: a caller without it gets 403 even when the body is
    // too large.
    if (reading.refusal) return replyWith(statusOf(*reading.refusal));
    if (!reading.body) return {};
    auto envelope = envelopeFromJsonText(*reading.body);
    if (!envelope) return replyWith(Status::badRequest);
    // The headers replace what the body said; without the terminal header the surface id is
    // cleared.
    envelope->terminalSurfaceId = header(received, kTerminalHeader);
    // Only the exact text "claudeCode" selects that kind; a missing or different value means
    // codex.
    envelope->agentKind =
        header(received, kAgentHeader) == "claudeCode" ? AgentKind::claudeCode : AgentKind::codex;
    return {Status::ok, std::move(envelope)};
}

// Parses the head anew on each call and returns a copy, which may outlive the buffer. An empty
// value counts as missing, which the token test relies on.
std::optional<std::string> HookRequest::header(std::string_view received, std::string_view name) {
    const auto head = support::httpRequestHead(received);
    const auto value = head ? head->header(name) : std::nullopt;
    if (!value || value->empty()) return std::nullopt;
    return std::string(*value);
}

std::string_view HookRequest::statusText(Status status) {
    switch (status) {
        case Status::ok:
            return "200 OK";
        case Status::badRequest:
            return "400 Bad Request";
        case Status::forbidden:
            return "403 Forbidden";
        case Status::payloadTooLarge:
            return "413 Payload Too Large";
    }
    return "400 Bad Request";
}

std::string HookRequest::reply(Status status) {
    // The length 2 is that of the fixed body "{}", sent for errors as well; the two must change
    // together.
    return "HTTP/1.1 " + std::string(statusText(status)) +
           "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
}

}  // namespace quorvin::activity
