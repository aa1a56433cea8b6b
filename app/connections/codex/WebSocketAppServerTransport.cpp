/*
 * Carries messages over one QWebSocket and hands results to callers through the event loop. resume
 * opens the socket; until it connects, send only queues, and the connected signal flushes the
 * outbox. Incoming messages and the first failure go through deliver into one inbox, and
 * schedulePump pairs its front entry with the pending receive. m_failure, once set, turns later
 * sends into errors. Completions are posted with this object as context, so destroying the
 * transport drops those still waiting.
 */
#include "app/connections/codex/WebSocketAppServerTransport.h"

#include <QNetworkRequest>
#include <QTimer>
#include <QWebSocket>

namespace quorvin::connections {
namespace {
constexpr int kCloseGraceMilliseconds = 2000;
}

WebSocketAppServerTransport::WebSocketAppServerTransport(QUrl url, std::optional<std::string> bearerToken,
                                                         std::int64_t maximumMessageBytes)
    : m_url(std::move(url)), m_bearerToken(std::move(bearerToken)), m_socket(new QWebSocket) {
    m_socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(maximumMessageBytes));
    // One frame may carry a whole message, so the frame limit has to be as high as the message
    // limit.
    m_socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(maximumMessageBytes));
    connect(m_socket, &QWebSocket::connected, this, [this] {
        m_open = true;
        flushSends();
    });
    connect(m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& message) {
        const QByteArray bytes = message.toUtf8();
        deliver({std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())), std::nullopt});
    });
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& message) {
        deliver({std::string(message.constData(), static_cast<std::size_t>(message.size())), std::nullopt});
    });
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this](QAbstractSocket::SocketError code) {
        fail({"QAbstractSocket", static_cast<std::int64_t>(code), m_socket->errorString().toStdString()});
    });
    connect(m_socket, &QWebSocket::disconnected, this, [this] {
        // UnknownSocketError is the value before any socket error; in that case the WebSocket
        // close code and reason say why it ended. After an error signal, fail has already recorded
        // the cause and ignores this call.
        if (m_socket->error() != QAbstractSocket::UnknownSocketError) {
            fail({"QAbstractSocket", static_cast<std::int64_t>(m_socket->error()), m_socket->errorString().toStdString()});
            return;
        }
        fail({"QWebSocket", static_cast<std::int64_t>(m_socket->closeCode()),
              m_socket->closeReason().isEmpty() ? std::string("connection closed")
                                                : m_socket->closeReason().toStdString()});
    });
}

WebSocketAppServerTransport::~WebSocketAppServerTransport() { releaseSocket(); }

CodexAppServerTransportFactory WebSocketAppServerTransport::factory() {
    return [](const QUrl& url, const std::optional<std::string>& bearerToken, std::int64_t maximumMessageBytes) {
        return std::make_shared<WebSocketAppServerTransport>(url, bearerToken, maximumMessageBytes);
    };
}

void WebSocketAppServerTransport::resume() {
    if (!m_socket) return;
    QNetworkRequest request(m_url);
    if (m_bearerToken) {
        request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(*m_bearerToken));
    }
    m_socket->open(request);
}

void WebSocketAppServerTransport::send(const std::string& text, SendCompletion completion) {
    m_outbox.emplace_back(text, std::move(completion));
    // Before the handshake the entry just waits for the connected signal; after a failure a flush
    // is still needed so that the completion gets the error.
    if (m_open || m_failure) QTimer::singleShot(0, this, [this] { flushSends(); });
}

void WebSocketAppServerTransport::flushSends() {
    while (!m_outbox.empty()) {
        auto [text, completion] = std::move(m_outbox.front());
        // Taken out before sending: a socket error raised by the send re-enters this method
        // through fail, which must not find the same entry again.
        m_outbox.pop_front();
        // Comes before the look at m_open, which stays true after the connection is lost.
        std::optional<Error> error = m_failure;
        if (!error && m_socket && m_open) {
            const qint64 sent = m_socket->sendTextMessage(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
            if (sent <= 0) error = Error{"QWebSocket", -1, "send failed"};
        } else if (!error) {
            error = Error{"QWebSocket", -1, "not connected"};
        }
        // Completions run from the event loop: one may release this transport.
        if (completion) QTimer::singleShot(0, this, [completion = std::move(completion), error] { completion(error); });
    }
}

void WebSocketAppServerTransport::receive(ReceiveCompletion completion) {
    m_pendingReceive = std::move(completion);
    schedulePump();
}

void WebSocketAppServerTransport::deliver(ReceiveResult result) {
    m_inbox.push_back(std::move(result));
    schedulePump();
}

void WebSocketAppServerTransport::schedulePump() {
    if (!m_pendingReceive || m_inbox.empty()) return;
    QTimer::singleShot(0, this, [this] {
        // Two messages arriving during one receive post two pumps; the first uses up the receive,
        // so the second must find nothing to do.
        if (m_inbox.empty() || !m_pendingReceive) return;
        auto next = std::move(m_inbox.front());
        m_inbox.pop_front();
        auto completion = std::move(*m_pendingReceive);
        // Cleared before the call because the completion may itself call receive; clearing
        // afterwards would wipe that new request.
        m_pendingReceive.reset();
        completion(std::move(next));  // may release this transport: nothing follows
    });
}

void WebSocketAppServerTransport::fail(Error error) {
    // An error signal can be followed by disconnected; the first cause is the one kept.
    if (m_failure) return;
    m_failure = error;
    // Queued behind messages already received, so the receiver gets those first.
    deliver({std::nullopt, std::move(error)});
    flushSends();
}

void WebSocketAppServerTransport::cancel(int closeCode) {
    m_failure = Error{"QWebSocket", closeCode, "cancelled"};
    m_pendingReceive.reset();
    m_inbox.clear();
    if (m_socket) {
        // Detached before closing so that nothing arriving meanwhile enters the inbox just
        // cleared.
        m_socket->disconnect(this);
        m_socket->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode));
    }
    releaseSocket();
}

void WebSocketAppServerTransport::releaseSocket() {
    if (!m_socket) return;
    // The socket finishes its closing handshake on its own and is freed then, or after a grace.
    QWebSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    // A socket already closing, as after cancel, may finish its handshake; one still connecting or
    // open is cut off.
    if (socket->state() != QAbstractSocket::ClosingState) socket->abort();
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    // The socket is the timer's context, so the timer lapses if the socket is freed first.
    QTimer::singleShot(kCloseGraceMilliseconds, socket, &QObject::deleteLater);
}

}  // namespace quorvin::connections
