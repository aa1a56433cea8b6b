#pragma once
// What the hook-event receiver makes of the bytes one connection has sent so far: wait for more,
// or one fixed reply, with the envelope to hand on for "200 OK". One request per connection; the
// method and path are never looked at. Pure: no sockets, no clock.
#include "app/activity/CodexEventEnvelope.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin::activity {

struct HookRequest {
    static constexpr std::size_t kLargestRequestBytes = 16384;  // headers and body together
    static constexpr std::size_t kLargestContentLength = 16384;
    static constexpr std::string_view kTokenHeader = "x-velmoraine-token";
    static constexpr std::string_view kTerminalHeader = "x-velmoraine-terminal-id";
    static constexpr std::string_view kAgentHeader = "x-velmoraine-agent";

    enum class Status { ok, badRequest, forbidden, payloadTooLarge };

    struct Outcome {
        std::optional<Status> reply;                 // nullopt: the request is not complete yet
        std::optional<CodexEventEnvelope> envelope;  // set exactly when reply is ok
    };

    // Decides on the bytes received so far. `peerFinishedSending` is true once the peer has shut
    // its sending side. A request is refused with "403 Forbidden" as soon as its header block is
    // complete when it carries an "Origin" header or lacks the receiver token, and with "400 Bad
    // Request" or "413 Payload Too Large" as soon as it can never complete (see HttpRequestReader).
    static Outcome evaluate(std::string_view received, bool peerFinishedSending, std::string_view token);

    // The value of the first header line whose name matches `name` in any letter case ("name:"
    // with no space before the colon), trimmed of spaces and tabs; an empty value counts as absent.
    // nullopt too while the header block is incomplete or not valid UTF-8.
    static std::optional<std::string> header(std::string_view received, std::string_view name);

    // The complete reply: status line, fixed headers, and the body "{}".
    static std::string reply(Status status);
    static std::string_view statusText(Status status);
};

}  // namespace quorvin::activity
