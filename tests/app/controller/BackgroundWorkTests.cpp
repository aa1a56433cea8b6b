// Background work posting its follow-up while its context is being destroyed: the follow-up never
// runs on a freed object and never after the context is gone. Run under AddressSanitizer too, where
// a post that reaches a freed context is reported at once.
#include "app/controller/BackgroundWork.h"
#include "tests/common/QtTestSupport.h"

#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace quorvin::controller {
namespace {

TEST(BackgroundWork, aContextDestroyedWhileWorkPostsNeverReceivesItsFollowUp) {
    testing::ensureApplication();
    constexpr int kRounds = 200;
    constexpr int kJobsPerRound = 8;
    struct Round {
        std::atomic<int> started = 0;
        bool alive = true;  // main thread only
    };
    int followUpsAfterDestruction = 0;
    int followUps = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto* context = new QObject;
        const auto state = std::make_shared<Round>();
        const auto run = threadPoolRunner(context);
        for (int job = 0; job < kJobsPerRound; ++job) {
            run([state, spins = job * 200 + round % 7 * 100] {
                ++state->started;
                // Staggers the posts around the moment of destruction.
                std::atomic<int> spun = 0;
                while (spun.fetch_add(1, std::memory_order_relaxed) < spins) {
                }
            }, [state, &followUps, &followUpsAfterDestruction] {
                if (!state->alive) ++followUpsAfterDestruction;
                ++followUps;
            });
        }
        // Destroys the context while the pool is between its work and its posts.
        while (state->started.load() == 0) std::this_thread::yield();
        if (round % 3 == 0) QCoreApplication::processEvents();
        delete context;
        state->alive = false;
        QCoreApplication::processEvents();
    }
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(followUpsAfterDestruction, 0);
    EXPECT_LT(followUps, kRounds * kJobsPerRound) << "the context never went away before a post";
}

TEST(BackgroundWork, aLivingContextReceivesEveryFollowUpOnItsThread) {
    testing::ensureApplication();
    QObject context;
    const auto run = threadPoolRunner(&context);
    std::atomic<int> worked = 0;
    int followedUp = 0;
    for (int job = 0; job < 20; ++job) {
        run([&worked] { ++worked; }, [&followedUp, &context] {
            EXPECT_EQ(QThread::currentThread(), context.thread());
            ++followedUp;
        });
    }
    EXPECT_TRUE(testing::waitUntil([&followedUp] { return followedUp == 20; }));
    EXPECT_EQ(worked.load(), 20);
}

}  // namespace
}  // namespace quorvin::controller
