#pragma once
// One WebSocket connection to a Codex app server, as the observer drives it: start, send a text
// message, receive one message at a time, cancel with a close code. Completions are always called
// later on the observer's thread, never from inside the call that asked for them.
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvin::connections {

class CodexAppServerTransport {
public:
    struct Error {
        std::string domain;
        std::int64_t code = 0;
        std::string description;
    };
    // Exactly one of the two is set.
    struct ReceiveResult {
        std::optional<std::string> message;  // a text message as UTF-8, a binary one as is
        std::optional<Error> error;
    };
    using SendCompletion = std::function<void(std::optional<Error>)>;
    using ReceiveCompletion = std::function<void(ReceiveResult)>;

    virtual ~CodexAppServerTransport() = default;
    virtual void resume() = 0;
    virtual void send(const std::string& text, SendCompletion completion) = 0;
    virtual void receive(ReceiveCompletion completion) = 0;
    virtual void cancel(int closeCode) = 0;
};

// Creates a connection for `url`; `bearerToken`, when present, is sent as
// "Authorization: Bearer <token>" in the opening handshake.
using CodexAppServerTransportFactory = std::function<std::shared_ptr<CodexAppServerTransport>(
    const QUrl& url, const std::optional<std::string>& bearerToken, std::int64_t maximumMessageBytes)>;

}  // namespace quorvin::connections
