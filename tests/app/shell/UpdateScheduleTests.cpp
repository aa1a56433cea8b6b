// The automatic update checks on a clock the test moves: a minute after the very first start, a day
// after the last check across restarts, at once when a check is overdue, and not postponed by a
// suspend that stops the timers but not the wall clock.
#include "app/platform/PreferenceStore.h"
#include "app/shell/UpdateChecker.h"
#include "tests/common/ManualClock.h"
#include "tests/common/QtTestSupport.h"
#include "tests/common/TemporaryHome.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <optional>

namespace quorvin::shell {
namespace {

constexpr double kMinute = 60;
constexpr double kHour = 3600;
constexpr double kDay = 24 * kHour;
constexpr double kStart = 1'800'000'000;  // a wall-clock instant, seconds since the epoch

// One run of the program: a checker on the test's clock, counting the checks it begins. The feed
// refuses connections, so every check ends soon by itself.
class ProgramRun {
public:
    ProgramRun(std::shared_ptr<testing::ManualClock> clock, const std::string& folder, double* suspended)
        : m_clock(std::move(clock)) {
        UpdateChecker::Configuration configuration{
            .feedURL = QUrl(QStringLiteral("https://127.0.0.1:1/appcast.xml")),
            .publicKey = QByteArray(32, 'k'),
            .currentVersion = QStringLiteral("1"),
            .downloadFolder = QString::fromStdString(folder),
            .extraCertificates = {},
            .firstScheduledCheck = std::chrono::minutes(1),
            .checkInterval = std::chrono::hours(24),
            .now = [clock = m_clock.get(), suspended] { return clock->now + *suspended; },
            .scheduler = m_clock,
        };
        m_checker = std::make_unique<UpdateChecker>(std::move(configuration), UpdateChecker::Delegate{},
                                                    UpdateChecker::UserDriver{});
        QObject::connect(m_checker.get(), &UpdateChecker::canCheckForUpdatesChanged, m_checker.get(), [this] {
            if (!m_checker->canCheckForUpdates()) ++checks;
        });
        EXPECT_TRUE(m_checker->start());
    }

    UpdateChecker& checker() { return *m_checker; }
    // Lets a refused check end, as it would long before the next one falls due.
    bool settled() {
        return testing::waitUntil([this] { return m_checker->canCheckForUpdates(); });
    }
    int checks = 0;

private:
    std::shared_ptr<testing::ManualClock> m_clock;
    std::unique_ptr<UpdateChecker> m_checker;
};

class UpdateSchedule : public ::testing::Test {
protected:
    // The widget kind of application: this program's other cases show widgets, and only one
    // application object is ever made in a process.
    void SetUp() override {
        static int argc = 1;
        static char name[] = "shell_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QApplication(argc, argv);
    }

    // A run of the program starting at the clock's current time.
    std::unique_ptr<ProgramRun> startRun() {
        return std::make_unique<ProgramRun>(m_clock, m_home / "downloads", &m_suspended);
    }
    // Moves the clock on in steps no longer than the schedule's longest wait, letting each check
    // end on the way.
    void advance(ProgramRun& run, double seconds) {
        for (;;) {
            const double step = std::min(seconds, UpdateChecker::kLongestWaitSeconds);
            m_clock->advance(step);
            ASSERT_TRUE(run.settled());
            seconds -= step;
            if (seconds <= 0) return;
        }
    }
    double wallClock() const { return m_clock->now + m_suspended; }
    std::optional<double> lastCheck() const {
        return platform::PreferenceStore().numberValue(UpdateChecker::kLastCheckTimeKey);
    }

    testing::TemporaryHome m_home;
    std::shared_ptr<testing::ManualClock> m_clock = std::make_shared<testing::ManualClock>(kStart);
    double m_suspended = 0;  // wall-clock time that passed while the timers stood still
};

TEST_F(UpdateSchedule, theFirstStartChecksAfterAMinuteAndThenDaily) {
    auto run = startRun();
    advance(*run, kMinute - 1);
    EXPECT_EQ(run->checks, 0);
    advance(*run, 1);
    EXPECT_EQ(run->checks, 1);
    EXPECT_EQ(lastCheck(), kStart + kMinute);

    advance(*run, kDay - 1);
    EXPECT_EQ(run->checks, 1);
    advance(*run, 1);
    EXPECT_EQ(run->checks, 2);
    advance(*run, 3 * kDay);
    EXPECT_EQ(run->checks, 5);
}

TEST_F(UpdateSchedule, aRestartKeepsTheDayFromTheLastCheck) {
    auto first = startRun();
    advance(*first, kMinute);
    ASSERT_EQ(first->checks, 1);
    first.reset();

    m_clock->advance(10 * kHour);
    auto second = startRun();
    advance(*second, kMinute);
    EXPECT_EQ(second->checks, 0) << "a later start does not check after a minute";
    advance(*second, 14 * kHour - kMinute - 1);
    EXPECT_EQ(second->checks, 0);
    advance(*second, 1);
    EXPECT_EQ(second->checks, 1);
    EXPECT_EQ(lastCheck(), kStart + kMinute + kDay);
}

TEST_F(UpdateSchedule, aStartWithACheckOverdueChecksAtOnce) {
    ASSERT_TRUE(platform::PreferenceStore().setNumber(UpdateChecker::kLastCheckTimeKey, kStart - kDay - kHour));
    auto run = startRun();
    advance(*run, 0);
    EXPECT_EQ(run->checks, 1);
    EXPECT_EQ(lastCheck(), kStart);
    advance(*run, kDay - 1);
    EXPECT_EQ(run->checks, 1);
}

TEST_F(UpdateSchedule, aSuspendDoesNotPostponeTheDailyCheck) {
    auto run = startRun();
    advance(*run, kMinute);
    ASSERT_EQ(run->checks, 1);
    advance(*run, 10 * kHour);
    m_suspended += 20 * kHour;  // the machine slept; its timers did not move
    advance(*run, UpdateChecker::kLongestWaitSeconds);
    EXPECT_EQ(run->checks, 2);
}

TEST_F(UpdateSchedule, aClockSetBackOrChecksTurnedOffKeepTheScheduleSound) {
    // A last check stamped in the future counts as now: the next comes a day later, not never.
    ASSERT_TRUE(platform::PreferenceStore().setNumber(UpdateChecker::kLastCheckTimeKey, kStart + 30 * kDay));
    auto run = startRun();
    advance(*run, kDay);
    EXPECT_EQ(run->checks, 1);

    run->checker().setAutomaticallyChecksForUpdates(false);
    advance(*run, 3 * kDay);
    EXPECT_EQ(run->checks, 1);
    EXPECT_EQ(m_clock->pending(), 0u);
    run->checker().setAutomaticallyChecksForUpdates(true);  // overdue by now
    advance(*run, 0);
    EXPECT_EQ(run->checks, 2);
    EXPECT_EQ(lastCheck(), wallClock());
}

}  // namespace
}  // namespace quorvin::shell
