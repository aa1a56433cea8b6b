#pragma once
// What the tests of the staged program share: the test process's own Qt application, waiting for a
// condition while Qt's events (a child's output, D-Bus replies) are delivered, and a free loopback
// port for the program's receiver.
#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <chrono>
#include <cstdint>
#include <functional>

namespace quorvin::testing {

inline QCoreApplication& stagedProgramTestApplication() {
    static int argc = 1;
    static char name[] = "quorvin_staged_program_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return condition();
}

// The program's receiver takes connections on this loopback port.
inline bool receiverAccepts(std::uint16_t port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

inline std::uint16_t freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace quorvin::testing
