#pragma once
// One HTTP/1.1 POST to a loopback port under a hard deadline: connect, send, wait for the reply's
// end. Whatever happens (nothing listening, a hung listener), it returns by the deadline.
#include <chrono>
#include <cstdint>
#include <string>

namespace quorvin::claude_event_post {

// Sends nothing unless every listener that may take the connection belongs to this user.
// True when the request was sent whole and the peer answered with a 2xx status line.
bool postWithinDeadline(std::uint16_t port, const std::string& request, std::chrono::milliseconds deadline);

}  // namespace quorvin::claude_event_post
