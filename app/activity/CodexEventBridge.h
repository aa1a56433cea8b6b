#pragma once
// The loopback HTTP receiver of hook events (127.0.0.1, port 46833 by default). The Claude Code
// hook script posts one envelope per hook call; the receiver reads one request per connection,
// checks the receiver token, decodes the envelope, completes it from the request headers, hands it
// on and answers with a small fixed reply. It runs on a thread of its own; both closures are
// called on that thread, so callers hop to their own thread themselves.
#include "app/activity/CodexEventEnvelope.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvin::activity {

class CodexEventBridge {
public:
    static constexpr std::uint16_t kDefaultPort = 46833;
    static constexpr std::chrono::milliseconds kDefaultRequestDeadline{10'000};
    static constexpr std::size_t kDefaultMaximumConnections = 64;
    static constexpr std::size_t kBytesPerReceive = 4096;

    struct Configuration {
        std::string token;                  // the receiver token every request must carry
        std::uint16_t port = kDefaultPort;  // 0 takes any free port (see port())
        // A connection that has not completed its request by then is closed without a reply.
        std::chrono::milliseconds requestDeadline = kDefaultRequestDeadline;
        std::size_t maximumConnections = kDefaultMaximumConnections;  // further ones are closed at once
    };

    using StateHandler = std::function<void(bool listening)>;
    using EventHandler = std::function<void(CodexEventEnvelope envelope)>;

    struct StartResult {
        bool ok = false;
        std::string error;  // why the listener could not be created
        explicit operator bool() const { return ok; }
    };

    CodexEventBridge(StateHandler onState, EventHandler onEvent, Configuration configuration);
    // Stops the listener thread and closes every connection; no closure is called afterwards.
    ~CodexEventBridge();
    CodexEventBridge(const CodexEventBridge&) = delete;
    CodexEventBridge& operator=(const CodexEventBridge&) = delete;

    // Binds and starts listening. On failure nothing is kept and the closures are never called.
    StartResult start();

    // The bound port once started (useful when the configuration asked for port 0), else 0.
    std::uint16_t port() const;

private:
    class Loop;
    StateHandler m_onState;
    EventHandler m_onEvent;
    Configuration m_configuration;
    std::unique_ptr<Loop> m_loop;
};

}  // namespace quorvin::activity
