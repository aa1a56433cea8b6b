#pragma once
// The app-server connection over QWebSocket. Messages that arrive while no receive is asked for
// wait in order; sends made before the handshake completes go out once it has.
#include "app/connections/codex/CodexAppServerTransport.h"

#include <QObject>
#include <QPointer>

#include <deque>

class QWebSocket;

namespace quorvin::connections {

class WebSocketAppServerTransport : public QObject, public CodexAppServerTransport {
    Q_OBJECT
public:
    WebSocketAppServerTransport(QUrl url, std::optional<std::string> bearerToken, std::int64_t maximumMessageBytes);
    ~WebSocketAppServerTransport() override;

    static CodexAppServerTransportFactory factory();

    void resume() override;
    void send(const std::string& text, SendCompletion completion) override;
    void receive(ReceiveCompletion completion) override;
    void cancel(int closeCode) override;

private:
    void deliver(ReceiveResult result);
    void fail(Error error);
    void flushSends();
    void schedulePump();
    void releaseSocket();

    QUrl m_url;
    std::optional<std::string> m_bearerToken;
    QPointer<QWebSocket> m_socket;
    bool m_open = false;
    std::optional<Error> m_failure;
    std::deque<ReceiveResult> m_inbox;
    std::optional<ReceiveCompletion> m_pendingReceive;
    std::deque<std::pair<std::string, SendCompletion>> m_outbox;
};

}  // namespace quorvin::connections
