#pragma once
// The one reader of the requests our loopback HTTP receivers take (hook events, telemetry): one
// request per connection, CRLF header lines, a body of exactly Content-Length bytes. It decides on
// the bytes received so far, so a request that can never complete (a header block that is not
// UTF-8, LF-only lines, no or a bad Content-Length, more than the limits allow) is refused at once
// instead of holding its connection until the deadline. Pure: no sockets, no clock.
#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvin::support {

struct HttpRequestLimits {
    std::size_t largestRequestBytes;  // header block and body together
    std::size_t largestBodyBytes;
};

enum class HttpRefusal { badRequest, payloadTooLarge };

// A complete header block: the request line and the header lines, valid UTF-8.
struct HttpRequestHead {
    std::string_view block;     // without the blank line that ends it
    std::size_t bodyStart = 0;  // offset of the body in the received bytes

    // The value of the first line starting with `name` (any letter case) and a colon, trimmed of
    // spaces and tabs (possibly empty); nullopt when no line does. A space before the colon hides it.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpRequestReading {
    std::optional<HttpRefusal> refusal;    // answer with it now
    std::optional<HttpRequestHead> head;   // once the header block is complete and well formed
    std::optional<std::string_view> body;  // once every announced byte has arrived
};

// The header block of `received` once it is complete and valid UTF-8.
std::optional<HttpRequestHead> httpRequestHead(std::string_view received);

// What the bytes so far make of the request. `peerFinishedSending`: the peer has shut its side, so
// an incomplete request is refused. A refusal may come with the head (a bad Content-Length), so the
// caller can still refuse an unauthorized request first.
HttpRequestReading readHttpRequest(std::string_view received, bool peerFinishedSending,
                                   const HttpRequestLimits& limits);

}  // namespace quorvin::support
