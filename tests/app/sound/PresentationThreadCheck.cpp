// The main thread moves the presentation's parameters and fades while the audio thread presents
// blocks, as the controller does during a snapshot transition. Built with ThreadSanitizer, so any
// hand-over that is not synchronised fails the run.
#include "app/sound/NativeAudioPresentation.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace quorvin::sound;

TEST(PresentationThreads, parametersReachTheAudioThreadWithoutRaces) {
    NativeAudioPresentation presentation({}, 48000);
    const SnapshotParameters deep{-4.5f, 3, -6, 2000, 1};
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::atomic<int> blocks{0};

    std::thread audio([&] {
        std::vector<float> left(128), right(128);
        AudioBuffer buffers[2] = {{1, 512, left.data()}, {1, 512, right.data()}};
        while (!done.load()) {
            std::fill(left.begin(), left.end(), 0.25f);
            std::fill(right.begin(), right.end(), -0.25f);
            if (!presentation.present(buffers)) failures.fetch_add(1);
            blocks.fetch_add(1);
        }
    });

    for (int step = 0; step <= 2000 || blocks.load() < 200; ++step) {
        presentation.apply(SnapshotParameters::interpolated({}, deep, (step % 2001) / 2000.0));
        if (step % 500 == 0) presentation.music().fade(0.5);
        if (step % 50 == 0) std::this_thread::yield();
    }
    presentation.apply(deep);
    done = true;
    audio.join();

    EXPECT_EQ(failures.load(), 0);
    std::vector<float> left(128, 0.25f), right(128, 0.25f);
    AudioBuffer buffers[2] = {{1, 512, left.data()}, {1, 512, right.data()}};
    ASSERT_TRUE(presentation.present(buffers));
    EXPECT_EQ(presentation.music().depth().current().filter, *lowPassCoefficients(2000, 48000))
        << "the last target is the one in use";
}
