/*
 * Works inside the test's own event loop: Qt signals add each connection to a list of peers and
 * each text message to that peer's log, which the test then reads. take() and untaken() search the
 * log by method name and share its flags, so a message is handed out once. Searches and sends use
 * the newest connection, so after a reconnect the earlier ones are reached only through
 * peer(index). Nothing arrives unless the loop runs, so a test waits for a connection before it
 * calls peer() or send().
 */
#pragma once
// A test double for the app-server observer: a scripted WebSocket server on an ephemeral loopback
// port that records what the observer sends and answers what the test tells it to.
#include "tests/common/QtTestSupport.h"

#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::testing {

class ScriptedAppServer {
public:
    // `received` and `taken` run in parallel: the flag at an index belongs to the message at that
    // index. `closeCode` stays empty until the socket has disconnected.
    struct Peer {
        QWebSocket* socket = nullptr;
        std::string authorization;
        std::vector<nlohmann::json> received;
        std::vector<bool> taken;
        std::optional<int> closeCode;
        bool closed = false;
    };

    ScriptedAppServer() : m_server(QStringLiteral("scripted"), QWebSocketServer::NonSecureMode) {
        ensureApplication();
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QWebSocketServer::newConnection, [this] {
            while (QWebSocket* socket = m_server.nextPendingConnection()) {
                auto peer = std::make_unique<Peer>();
                // The handlers below keep this pointer. It stays valid as m_peers grows, because
                // the vector moves the unique_ptrs and not the peers they own.
                Peer* raw = peer.get();
                raw->socket = socket;
                raw->authorization = socket->request().rawHeader("Authorization").toStdString();
                QObject::connect(socket, &QWebSocket::textMessageReceived, [raw](const QString& text) {
                    raw->received.push_back(nlohmann::json::parse(text.toStdString(), nullptr, false));
                    // Pushed with every message, even text that is not JSON, so that both vectors
                    // keep the same length.
                    raw->taken.push_back(false);
                });
                QObject::connect(socket, &QWebSocket::disconnected, [raw] {
                    raw->closed = true;
                    raw->closeCode = static_cast<int>(raw->socket->closeCode());
                });
                m_peers.push_back(std::move(peer));
            }
        });
    }

    ~ScriptedAppServer() {
        for (auto& peer : m_peers) {
            // Comes before abort(), which can emit disconnected and so run a handler that writes
            // to the peer during the teardown.
            QObject::disconnect(peer->socket, nullptr, nullptr, nullptr);
            peer->socket->abort();
            delete peer->socket;
        }
        m_server.close();
    }
    ScriptedAppServer(const ScriptedAppServer&) = delete;
    ScriptedAppServer& operator=(const ScriptedAppServer&) = delete;

    std::string endpoint() const { return "ws://127.0.0.1:" + std::to_string(m_server.serverPort()); }
    std::size_t connectionCount() const { return m_peers.size(); }
    // Needs at least one connection, since back() on an empty vector is undefined. The indexed
    // form throws instead.
    Peer& peer() { return *m_peers.back(); }
    Peer& peer(std::size_t index) { return *m_peers.at(index); }

    bool waitForConnection(std::size_t count) {
        // Counts connections since the start, closed ones included, so waiting for 2 means waiting
        // for the first reconnect.
        return waitUntil([&] { return m_peers.size() >= count; });
    }

    // The next message of `method` that no earlier call took, waiting for it to arrive.
    nlohmann::json take(const std::string& method, int milliseconds = 5000) {
        std::optional<nlohmann::json> found;
        waitUntil([&] {
            if (m_peers.empty()) return false;
            // Looked up anew on each poll, so a reconnect during the wait moves the search to the
            // new connection.
            Peer& p = peer();
            for (std::size_t i = 0; i < p.received.size(); ++i) {
                // Other methods are passed over and stay untaken, so the order of taking is free:
                // with "a" and "b" received, take("b") marks index 1 and a later take("a") still
                // finds index 0.
                if (!p.taken[i] && p.received[i].value("method", "") == method) {
                    p.taken[i] = true;
                    found = p.received[i];
                    return true;
                }
            }
            return false;
        }, milliseconds);
        EXPECT_TRUE(found) << "no " << method << " request arrived";
        // After a timeout the test is marked failed but goes on with an empty object, on which
        // reply() throws for want of an "id".
        return found.value_or(nlohmann::json::object());
    }

    // Messages of `method` received so far and not taken.
    std::size_t untaken(const std::string& method) {
        // Lets messages already on their way arrive, so that a count of zero means more than
        // having looked too early.
        settle(50);
        if (m_peers.empty()) return 0;
        Peer& p = peer();
        std::size_t count = 0;
        for (std::size_t i = 0; i < p.received.size(); ++i) {
            if (!p.taken[i] && p.received[i].value("method", "") == method) ++count;
        }
        return count;
    }

    void send(const nlohmann::json& message) { peer().socket->sendTextMessage(QString::fromStdString(message.dump())); }
    // Echoes the id just as it came, number or string: a request with id 7 gets
    // {"id":7,"result":...}. A message without an id makes at() throw.
    void reply(const nlohmann::json& request, const nlohmann::json& result) {
        send({{"id", request.at("id")}, {"result", result}});
    }
    void replyError(const nlohmann::json& request, int code, const std::string& message) {
        send({{"id", request.at("id")}, {"error", {{"code", code}, {"message", message}}}});
    }

private:
    QWebSocketServer m_server;
    std::vector<std::unique_ptr<Peer>> m_peers;
};

}  // namespace quorvin::testing
