#pragma once
// What the tests of the staged program share: the test process's own Qt application, waiting for a
// condition while Qt's events (a child's output, D-Bus replies) are delivered, and a free loopback
// port for the program's receiver.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

// The staged program, started in an environment; what it printed so far; killed with the object
// when it still runs.
class StagedProgram {
public:
    ~StagedProgram() {
        if (!m_process || m_process->state() == QProcess::NotRunning) return;
        m_process->kill();
        m_process->waitForFinished(5000);
    }

    bool start(const QString& program, const QProcessEnvironment& environment) {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(environment);
        m_process->start(program, {});
        return m_process->waitForStarted(5000);
    }
    // Asks it to quit; whether it ended within the time.
    bool stop() {
        if (!m_process) return true;
        m_process->terminate();
        return m_process->waitForFinished(15000);
    }

    const std::string& log() {
        if (m_process) m_log += m_process->readAllStandardError().toStdString();
        return m_log;
    }
    bool logged(const char* text) { return log().find(text) != std::string::npos; }

private:
    std::unique_ptr<QProcess> m_process;
    std::string m_log;
};

inline std::uint16_t freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace quorvin::testing
