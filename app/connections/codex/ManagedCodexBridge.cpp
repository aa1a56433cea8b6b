#include "app/connections/codex/ManagedCodexBridge.h"

#include "app/connections/codex/ManagedCodexRegistrationFramer.h"
#include "app/support/AcceptBackoff.h"
#include "app/support/SocketOwner.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace quorvin::connections {

struct ManagedCodexBridge::Connection {
    QTcpSocket* socket = nullptr;
    QTimer deadline;
    std::string buffer;
    bool finished = false;
};

ManagedCodexBridge::ManagedCodexBridge(std::function<void(ManagedCodexRegistration)> onRegistration,
                                       std::string receiverToken, Options options, QObject* parent)
    : QObject(parent),
      m_onRegistration(std::move(onRegistration)),
      m_receiverToken(std::move(receiverToken)),
      m_options(options) {}

ManagedCodexBridge::ManagedCodexBridge(std::function<void(ManagedCodexRegistration)> onRegistration,
                                       std::string receiverToken, QObject* parent)
    : ManagedCodexBridge(std::move(onRegistration), std::move(receiverToken), Options{}, parent) {}

ManagedCodexBridge::~ManagedCodexBridge() {
    for (auto& connection : m_connections) {
        // A finished connection's socket was handed to deleteLater and may be gone already; only
        // its entry, waiting for the deferred removal, is left here.
        if (connection->finished) continue;
        connection->finished = true;
        connection->socket->disconnect(this);
        connection->socket->abort();
        connection->socket->deleteLater();
    }
}

bool ManagedCodexBridge::start(std::string* error) {
    if (m_listener && m_listener->isListening()) return true;
    auto* listener = new QTcpServer(this);
    listener->setMaxPendingConnections(kMaximumConnections);
    if (!listener->listen(QHostAddress(QHostAddress::LocalHost), m_options.port)) {
        if (error) *error = listener->errorString().toStdString();
        delete listener;
        reportState(false);
        return false;
    }
    if (m_listener) m_listener->deleteLater();
    m_listener = listener;
    connect(listener, &QTcpServer::newConnection, this, &ManagedCodexBridge::accept);
    // Qt stops accepting at an accept error (out of file descriptors, say) and never starts again
    // by itself; the listener is still there, so accepting resumes after a pause and the launchers'
    // connections, queued meanwhile, are served.
    connect(listener, &QTcpServer::acceptError, listener, [this, listener](QAbstractSocket::SocketError error) {
        // A listening socket the system no longer takes as one does not heal by waiting: say so.
        if (error == QAbstractSocket::UnsupportedSocketOperationError) {
            reportState(false);
            return;
        }
        QTimer::singleShot(support::kAcceptBackoff, listener, [listener] { listener->resumeAccepting(); });
    });
    reportState(true);
    return true;
}

std::uint16_t ManagedCodexBridge::listeningPort() const {
    return m_listener ? m_listener->serverPort() : 0;
}

int ManagedCodexBridge::openConnectionCount() const { return static_cast<int>(m_connections.size()); }

void ManagedCodexBridge::reportState(bool ready) {
    if (onState) onState(ready);
}

void ManagedCodexBridge::accept() {
    while (m_listener && m_listener->hasPendingConnections()) {
        QTcpSocket* socket = m_listener->nextPendingConnection();
        if (!socket) break;
        // Another user's socket is closed before it can take one of the places.
        if (static_cast<int>(m_connections.size()) >= kMaximumConnections ||
            !support::tcpPeerIsOwnUser(static_cast<int>(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto owned = std::make_unique<Connection>();
        Connection* connection = owned.get();
        connection->socket = socket;
        m_connections.push_back(std::move(owned));

        connection->deadline.setSingleShot(true);
        connect(&connection->deadline, &QTimer::timeout, this, [this, connection] { finish(connection); });
        connection->deadline.start(m_options.lineDeadline);
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { receive(connection, false); });
        // The peer ending its stream and a transport error both end the connection; bytes that
        // arrived with them are framed first.
        connect(socket, &QTcpSocket::disconnected, this, [this, connection] { receive(connection, true); });
        connect(socket, &QTcpSocket::errorOccurred, this,
                [this, connection](QAbstractSocket::SocketError) { receive(connection, true); });
        if (socket->bytesAvailable() > 0) receive(connection, false);
    }
}

void ManagedCodexBridge::receive(Connection* connection, bool isComplete) {
    if (connection->finished) return;
    char piece[kPieceBytes];
    for (;;) {
        const qint64 count = connection->socket->read(piece, sizeof piece);
        if (count < 0) {
            isComplete = true;
            break;
        }
        if (count == 0) break;
        const bool moreAvailable = connection->socket->bytesAvailable() > 0;
        if (auto registration = ManagedCodexRegistrationFramer::decodeRegistrationLine(
                std::string_view(piece, static_cast<std::size_t>(count)), isComplete && !moreAvailable,
                connection->buffer, m_receiverToken)) {
            finish(connection);
            if (m_onRegistration) m_onRegistration(std::move(*registration));
            return;
        }
        // A first line that is complete but not a registration never becomes one.
        if (connection->buffer.find('\n') != std::string::npos ||
            connection->buffer.size() > ManagedCodexRegistrationFramer::kMaximumBufferBytes) {
            finish(connection);
            return;
        }
    }
    if (isComplete) {
        // End of stream with nothing new: the whole buffer is one last line without a newline.
        if (auto registration = ManagedCodexRegistrationFramer::decodeRegistrationLine(
                {}, true, connection->buffer, m_receiverToken)) {
            finish(connection);
            if (m_onRegistration) m_onRegistration(std::move(*registration));
            return;
        }
        finish(connection);
    }
}

void ManagedCodexBridge::finish(Connection* connection) {
    if (connection->finished) return;
    connection->finished = true;
    connection->deadline.stop();
    QTcpSocket* socket = connection->socket;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    // Dropped later so that a signal handler running for this connection never sees it freed.
    QTimer::singleShot(0, this, [this, connection] {
        const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                     [connection](const auto& owned) { return owned.get() == connection; });
        if (it != m_connections.end()) m_connections.erase(it);
    });
}

}  // namespace quorvin::connections
