/*
 * Checks how the raw bytes of a local HTTP request become a reply status and, on success, a
 * hook-event envelope. The evaluation receives everything read so far, whether the peer has
 * finished sending, and the expected token; an empty reply means that more bytes are needed.
 * Tables of requests cover the size, framing, token and origin rules, and in each of those an
 * envelope is present exactly when the status is ok. The other tests cover header lookup, the
 * fields taken from headers and the text of the reply.
 */
#include "app/activity/HookRequest.h"

#include <gtest/gtest.h>

using quorvin::activity::AgentKind;
using quorvin::activity::CodexHookEvent;
using quorvin::activity::HookRequest;
using Status = HookRequest::Status;

namespace {

const std::string kToken(64, 'c');
// The body names a terminal on purpose, so that a later test can show that this value does not
// reach the envelope.
const std::string kStop =
    R"({"hook_event_name":"Stop","session_id":"s-1","terminal_surface_id":"from-body"})";

// A request with the token header, the given further header lines and a Content-Length line
// (unless `contentLength` is empty, which leaves it out).
std::string request(const std::string& body, const std::string& contentLength = "auto",
                    const std::string& moreHeaders = "") {
    // The further headers are inserted as they are, so each line has to bring its own CRLF.
    std::string text =
        "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velmoraine-token: " + kToken + "\r\n" + moreHeaders;
    // Any text other than "auto" is used as a complete header line, not as a number. That lets a
    // case change the header's name, spacing or sign, or announce a length that does not fit the
    // body.
    if (contentLength == "auto")
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    else if (!contentLength.empty())
        text += contentLength + "\r\n";
    return text + "\r\n" + body;
}

// The total must be at least the size of the unpadded request, because the subtraction is unsigned
// and would wrap around.
std::string padTo(std::size_t total) {
    // A valid request of exactly `total` bytes: the body's JSON is padded with spaces.
    std::string body = kStop;
    const auto base = request(body).size();
    body += std::string(total - base, ' ');
    auto text = request(body);
    // For 16384 the announced length grows from 79 to 16238, from two digits to five, so the first
    // attempt is 16387 bytes long and three spaces are taken off again. The request is rebuilt
    // each time to keep the announced length equal to the body.
    while (text.size() > total) {  // the longer Content-Length number took a byte or two
        body.pop_back();
        text = request(body);
    }
    return text;
}

}  // namespace

TEST(HookRequest, headersMatchNamesInAnyCaseAndKeepValuesAsSent) {
    // Covers the trimming rules in one block: blanks around a value are dropped, blanks inside it
    // stay, a value of blanks only counts as absent, and the first of two equal names wins.
    const std::string received =
        "POST / HTTP/1.1\r\nX-VELMORAINE-AGENT: ClaudeCode\r\nx-velmoraine-terminal-id :tty1\r\n"
        "X-Empty: \t \r\nX-Spaced:\t two words \r\nX-Twice: first\r\nx-twice: second\r\n\r\nignored: body";
    struct Case {
        std::string name;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"x-velmoraine-agent", "ClaudeCode"},
        {"X-Velmoraine-Agent", "ClaudeCode"},
        {"x-velmoraine-terminal-id", std::nullopt},  // a space before the colon hides the header
        {"x-empty", std::nullopt},
        {"x-spaced", "two words"},
        {"x-twice", "first"},
        {"ignored", std::nullopt},  // the body is not the header block
    };
    for (const auto& c : cases) EXPECT_EQ(HookRequest::header(received, c.name), c.value) << c.name;
    // Without the blank line that ends the header block nothing is reported, even though the X-A
    // line itself is complete.
    EXPECT_EQ(HookRequest::header("POST / HTTP/1.1\r\nX-A: 1\r\n", "x-a"), std::nullopt);  // incomplete
    EXPECT_EQ(HookRequest::header("POST / HTTP/1.1\r\nX-A: \xff\r\n\r\n", "x-a"), std::nullopt);  // not UTF-8
}

TEST(HookRequest, decidesEachRequestShape) {
    struct Case {
        std::string name;
        std::string received;
        // True when the peer will send nothing more, which turns "wait for the rest" into a bad
        // request.
        bool finished;
        // Empty means that no reply is due yet.
        std::optional<Status> expected;
    };
    const std::string stop = kStop;
    // The truncated cases are cut from this valid request. Its first 40 bytes end inside the name
    // of the token header, so the token has not been seen at that point.
    const auto full = request(stop);
    // The limit of 16384 covers headers and body together: with 149 bytes of headers, an announced
    // 16300 makes 16449 and is refused before the body arrives. A number too big for any integer
    // type is also too large, not malformed. An announced 10 leaves the body as {"hook_eve, which
    // is no JSON. Bytes E4 B8 may still become a valid character and are waited for, while C3 28
    // never can. Bytes after the announced body do no harm while the total stays within the limit.
    const Case cases[] = {
        {"complete", full, false, Status::ok},
        {"header block incomplete", full.substr(0, 40), false, std::nullopt},
        {"header block incomplete, peer done", full.substr(0, 40), true, Status::badRequest},
        {"body incomplete", full.substr(0, full.size() - 1), false, std::nullopt},
        {"body incomplete, peer done", full.substr(0, full.size() - 1), true, Status::badRequest},
        {"nothing at all, peer done", "", true, Status::badRequest},
        {"no Content-Length", request(stop, ""), false, Status::badRequest},
        {"no Content-Length, peer done", request(stop, ""), true, Status::badRequest},
        {"Content-Length 16385", request(stop, "Content-Length: 16385"), false, Status::payloadTooLarge},
        {"Content-Length past the limit with the headers", request(stop, "Content-Length: 16300"), false,
         Status::payloadTooLarge},
        {"lines ended by LF alone", "POST / HTTP/1.1\nHost: a\n", false, Status::badRequest},
        {"header not UTF-8 before its end", "POST / HTTP/1.1\r\nX-A: \xc3\x28", false, Status::badRequest},
        {"a character cut off by the chunk", "POST / HTTP/1.1\r\nX-A: \xe4\xb8", false, std::nullopt},
        {"Content-Length -1", request(stop, "Content-Length: -1"), false, Status::badRequest},
        {"Content-Length abc", request(stop, "Content-Length: abc"), false, Status::badRequest},
        {"Content-Length empty, peer done", request(stop, "Content-Length:   "), true, Status::badRequest},
        {"Content-Length huge", request(stop, "Content-Length: 99999999999999999999999"), false,
         Status::payloadTooLarge},
        {"space before the colon hides it", request(stop, "Content-Length : " + std::to_string(stop.size())),
         true, Status::badRequest},
        {"Content-Length 0", request(stop, "Content-Length: 0"), false, Status::badRequest},
        {"Content-Length -0", request(stop, "Content-Length: -0"), false, Status::badRequest},
        {"signed, padded, upper case",
         request(stop, "CONTENT-LENGTH:\t +" + std::to_string(stop.size()) + " "), false, Status::ok},
        {"trailing bytes and a second request", full + full, false, Status::ok},
        {"only the announced bytes are the body", request(stop, "Content-Length: 10"), false,
         Status::badRequest},
        {"not JSON", request("{nope"), false, Status::badRequest},
        {"no session_id", request(R"({"hook_event_name":"Stop"})"), false, Status::badRequest},
        {"unknown event", request(R"({"hook_event_name":"stop","session_id":"s"})"), false,
         Status::badRequest},
        {"exactly 16384 bytes", padTo(16384), false, Status::ok},
        {"one byte more in the same chunk", padTo(16384) + " ", false, Status::payloadTooLarge},
        {"over the limit while incomplete", std::string(16385, 'x'), false, Status::payloadTooLarge},
    };
    for (const auto& c : cases) {
        const auto outcome = HookRequest::evaluate(c.received, c.finished, kToken);
        EXPECT_EQ(outcome.reply, c.expected) << c.name;
        // An envelope beside an error status, or an ok without one, is a failure too.
        EXPECT_EQ(outcome.envelope.has_value(), c.expected == Status::ok) << c.name;
    }
    // Guards the helper: with a shorter result the two cases around the limit would no longer test
    // its edge.
    EXPECT_EQ(padTo(16384).size(), 16384u);
}

TEST(HookRequest, refusesRequestsWithoutTheTokenOrWithAnOrigin) {
    const std::string stop = kStop;
    const std::string withoutToken =
        "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(stop.size()) + "\r\n\r\n" + stop;
    struct Case {
        std::string name;
        std::string received;
        // The token the receiver expects, which varies per case; the one inside the request comes
        // from the request builder.
        std::string token;
        std::optional<Status> expected;
    };
    // The "shorter token" case sends a proper prefix of the expected one, so a prefix match is not
    // enough. An empty expected token refuses everyone instead of switching the check off. An
    // Origin header is refused even when empty, although header lookup reports blank values as
    // absent, so its presence has to be tested separately. With the last 5 bytes missing the
    // answer is still forbidden rather than "wait", so the token is judged before the body is
    // complete.
    const Case cases[] = {
        {"no token", withoutToken, kToken, Status::forbidden},
        {"wrong token", request(stop), std::string(64, 'd'), Status::forbidden},
        {"shorter token", request(stop), kToken + "0", Status::forbidden},
        {"no token configured", request(stop), "", Status::forbidden},
        {"an Origin header", request(stop, "auto", "Origin: http://localhost\r\n"), kToken,
         Status::forbidden},
        {"an empty Origin header", request(stop, "auto", "origin:\r\n"), kToken, Status::forbidden},
        {"refused before the body arrives", request(stop).substr(0, request(stop).size() - 5),
         std::string(64, 'd'), Status::forbidden},
        {"token name in upper case",
         "POST / HTTP/1.1\r\nX-VELMORAINE-TOKEN: " + kToken +
             "\r\nContent-Length: " + std::to_string(stop.size()) + "\r\n\r\n" + stop,
         kToken, Status::ok},
    };
    for (const auto& c : cases) {
        const auto outcome = HookRequest::evaluate(c.received, false, c.token);
        EXPECT_EQ(outcome.reply, c.expected) << c.name;
        EXPECT_EQ(outcome.envelope.has_value(), c.expected == Status::ok) << c.name;
    }
}

TEST(HookRequest, completesTheEnvelopeFromTheHeaders) {
    const std::string stop = kStop;
    struct Case {
        std::string headers;
        std::optional<std::string> terminal;
        AgentKind agent;
    };
    // Header names match in any case but the agent value does not: "ClaudeCode" is not recognised
    // and falls back to codex. A terminal header holding only blanks leaves the terminal unset.
    const Case cases[] = {
        {"", std::nullopt, AgentKind::codex},  // the body's terminal_surface_id is never used
        {"x-velmoraine-terminal-id: /dev/pts/3\r\nx-velmoraine-agent: claudeCode\r\n", "/dev/pts/3",
         AgentKind::claudeCode},
        {"X-Velmoraine-Terminal-Id:  \r\nX-Velmoraine-Agent: ClaudeCode\r\n", std::nullopt, AgentKind::codex},
        {"x-velmoraine-agent: codex\r\n", std::nullopt, AgentKind::codex},
    };
    for (const auto& c : cases) {
        const auto outcome = HookRequest::evaluate(request(stop, "auto", c.headers), false, kToken);
        // Stops the test here on a failure, because the lines below dereference the envelope.
        ASSERT_TRUE(outcome.envelope) << c.headers;
        EXPECT_EQ(outcome.envelope->hookEventName, CodexHookEvent::stop);
        EXPECT_EQ(outcome.envelope->sessionId, "s-1");
        EXPECT_EQ(outcome.envelope->terminalSurfaceId, c.terminal) << c.headers;
        EXPECT_EQ(outcome.envelope->agentKind, c.agent) << c.headers;
    }
}

TEST(HookRequest, repliesHaveOneFixedShape) {
    // The body is always the two bytes {}, which is why the length is fixed at 2; the status line
    // is the part that depends on the status.
    EXPECT_EQ(HookRequest::reply(Status::forbidden),
              "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: "
              "close\r\n\r\n{}");
    EXPECT_EQ(HookRequest::statusText(Status::ok), "200 OK");
    EXPECT_EQ(HookRequest::statusText(Status::badRequest), "400 Bad Request");
    EXPECT_EQ(HookRequest::statusText(Status::payloadTooLarge), "413 Payload Too Large");
}
