#pragma once
// SIGTERM, SIGINT and SIGHUP as a Qt signal on the main thread, so a stop request runs the same
// orderly teardown as quitting from the menu. The handler only writes the signal number to a pipe.
#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace quorvin::platform {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;  // restores the default actions

signals:
    void received(int signalNumber);

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace quorvin::platform
