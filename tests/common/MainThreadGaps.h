#pragma once
// How long the main thread stays away from its event loop while it is watched: a timer of the main
// thread ticks every millisecond, and the widest space between two ticks is the longest time the
// loop could serve nothing (no tray, no menu, no countdown).
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdint>

namespace quorvin::testing {

class MainThreadGaps {
public:
    MainThreadGaps() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const std::int64_t now = m_clock.nsecsElapsed();
            if (m_last >= 0) m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    MainThreadGaps(const MainThreadGaps&) = delete;
    MainThreadGaps& operator=(const MainThreadGaps&) = delete;

    double longestSeconds() const { return double(m_longest) / 1e9; }
    // Starts over from the next tick.
    void reset() {
        m_longest = 0;
        m_last = -1;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    std::int64_t m_last = -1;
    std::int64_t m_longest = 0;
};

}  // namespace quorvin::testing
