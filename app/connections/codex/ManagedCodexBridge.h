#pragma once
// The loopback listener that receives registrations of the managed Codex launcher and hands each
// one, exactly once, to its owner. It never answers the launcher.
#include "app/connections/codex/ManagedCodexRegistration.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QTcpServer;
class QTcpSocket;

namespace quorvin::connections {

class ManagedCodexBridge : public QObject {
    Q_OBJECT
public:
    static constexpr std::uint16_t kPort = 46834;
    static constexpr std::size_t kPieceBytes = 4096;
    static constexpr int kMaximumConnections = 64;
    static constexpr std::chrono::milliseconds kLineDeadline{10000};

    struct Options {
        std::uint16_t port = kPort;                          // 0 picks a free port (tests)
        std::chrono::milliseconds lineDeadline = kLineDeadline;  // no complete line by then: closed
    };

    // `receiverToken` is the per-user secret every registration line must carry.
    ManagedCodexBridge(std::function<void(ManagedCodexRegistration)> onRegistration,
                       std::string receiverToken, Options options, QObject* parent = nullptr);
    ManagedCodexBridge(std::function<void(ManagedCodexRegistration)> onRegistration,
                       std::string receiverToken, QObject* parent = nullptr);
    ~ManagedCodexBridge() override;

    // Told whether the listener is ready; set by the owner after creation.
    std::function<void(bool)> onState;

    // Listens on 127.0.0.1 at the configured port. False (with a reason) when it cannot.
    bool start(std::string* error = nullptr);
    std::uint16_t listeningPort() const;
    int openConnectionCount() const;

private:
    struct Connection;
    void accept();
    void receive(Connection* connection, bool isComplete);
    void finish(Connection* connection);
    void reportState(bool ready);

    std::function<void(ManagedCodexRegistration)> m_onRegistration;
    std::string m_receiverToken;
    Options m_options;
    QPointer<QTcpServer> m_listener;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

}  // namespace quorvin::connections
