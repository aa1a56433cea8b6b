/*
 * Supplies the live surroundings of a sound session: the default audio system, a steady clock, Qt
 * timers and a blocking sleep.
 */
#include "app/sound/SessionEnvironment.h"

#include <QTimer>

#include <chrono>
#include <thread>

namespace quorvin::sound {

namespace {

class QtSessionTimer final : public SessionTimer {
public:
    QtSessionTimer(double intervalSeconds, std::function<void()> tick) : m_timer(new QTimer()) {
        m_timer->setTimerType(Qt::PreciseTimer);
        // The cast cuts the interval to whole milliseconds, so 0.25 s becomes 250.
        m_timer->setInterval(std::chrono::milliseconds(qint64(intervalSeconds * 1000)));
        // With the timer as context object, the tick runs in the timer's thread and the connection
        // ends with the timer.
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(tick));
        m_timer->start();
    }
    ~QtSessionTimer() override {
        // The tick may be the one destroying us: let the event loop free the timer.
        m_timer->stop();
        m_timer->deleteLater();
    }

private:
    // A raw pointer because the event loop does the deleting; an owning pointer would free the
    // timer inside its own tick.
    QTimer* m_timer;
};

}  // namespace

// Steady time does not jump when the wall clock is set; only differences between two readings
// carry meaning.
double uptimeSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

SessionEnvironment SessionEnvironment::production() {
    SessionEnvironment environment;
    environment.system = platform::audio::defaultAudioSystem();
    environment.clock = uptimeSeconds;
    environment.timers = [](double interval, std::function<void()> tick) -> std::unique_ptr<SessionTimer> {
        return std::make_unique<QtSessionTimer>(interval, std::move(tick));
    };
    environment.wait = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    return environment;
}

}  // namespace quorvin::sound
