#pragma once
// Receives Claude Code's OpenTelemetry log export (OTLP/HTTP with JSON bodies) on the loopback
// interface and hands every tool decision in it to its owner. One request per connection; every
// answer is the fixed OTLP success body. Requests must carry the telemetry token (a secret of its
// own, see support::telemetryToken) as "Authorization: Bearer <token>" and no Origin header (a web
// page cannot post to it), and come from a socket of the user's own.
//
// The bridge runs one thread of its own; the decision and health callbacks are called on it, so
// the owner hops to the main thread itself.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "app/connections/claude-code/ClaudeToolDecision.h"

namespace quorvin::connections {

class ClaudeTelemetryBridge {
public:
    static constexpr std::uint16_t kPort = 4318;
    static constexpr std::size_t kLargestRequestBytes = 1'048'576;
    static constexpr std::size_t kReadChunkBytes = 32'768;
    static constexpr std::size_t kMaximumConnections = 16;
    static constexpr std::chrono::milliseconds kReadDeadline{10'000};

    struct Options {
        std::uint16_t port;  // 0: any free port (tests)
        std::chrono::milliseconds readDeadline;
    };
    static constexpr Options kDefaultOptions{kPort, kReadDeadline};

    using DecisionHandler = std::function<void(const ClaudeToolDecision&)>;
    using HealthHandler = std::function<void(const std::string&)>;

    ClaudeTelemetryBridge(DecisionHandler onDecision, std::string telemetryToken, Options options = kDefaultOptions);
    ~ClaudeTelemetryBridge();
    ClaudeTelemetryBridge(const ClaudeTelemetryBridge&) = delete;
    ClaudeTelemetryBridge& operator=(const ClaudeTelemetryBridge&) = delete;

    // Health texts for the diagnostics: kReadyText once listening, kUnavailableFormat with the
    // reason in place of "%@" when the port cannot be had. Set before start().
    static constexpr std::string_view kReadyText = "授权接收器就绪 · 等待事件";
    static constexpr std::string_view kUnavailableFormat = "授权接收器不可用：%@";
    HealthHandler onHealth;

    // Listens on 127.0.0.1 and starts the bridge's thread. Throws std::system_error (after
    // reporting the failure through onHealth) when the socket cannot be set up, e.g. the port is
    // taken. Called once.
    void start();

    std::uint16_t port() const { return m_boundPort; }
    // Requests answered "200 OK" so far (diagnostics).
    std::uint64_t answeredRequests() const { return m_answered.load(std::memory_order_relaxed); }

private:
    void run();

    DecisionHandler m_onDecision;
    std::string m_token;
    Options m_options;
    int m_listener = -1;
    int m_wakeup = -1;
    std::uint16_t m_boundPort = 0;
    std::atomic<std::uint64_t> m_answered{0};
    std::thread m_thread;
};

}  // namespace quorvin::connections
