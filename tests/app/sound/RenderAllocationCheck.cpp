// Counts every allocation of the process while the audio-thread paths run: the presentation, the
// rate bridge, the ring and the mailbox must not allocate once they are set up.
#include "app/sound/NativeAudioPresentation.h"
#include "app/sound/RateBridge.h"
#include "app/platform/audio/ring/CallbackMailbox.h"
#include "app/platform/audio/ring/StereoRing.h"
#include "tests/app/sound/StereoBlock.h"
#include "tests/common/AllocationCounter.h"

#include <gtest/gtest.h>
#include <thread>

using namespace quorvin::sound;
using quorvin::sound::testing::Layout;
using quorvin::sound::testing::StereoBlock;

namespace {

std::uint64_t allocations() { return quorvin::testing::processAllocations(); }

}  // namespace

TEST(RenderAllocation, countsAllocationsAtAll) {
    const std::uint64_t before = allocations();
    static int* volatile sink = nullptr;
    sink = new int(3);
    delete sink;
    static void* volatile raw = nullptr;   // kept, or the compiler may drop a malloc freed at once
    raw = malloc(16);
    free(raw);
    EXPECT_EQ(allocations(), before + 2) << "the counter must see allocations for the other checks to mean anything";
}

// The cue engine's benchmark counts only the thread that renders; a thread's count holds its own
// allocations and none of the others'.
TEST(RenderAllocation, eachThreadCountsOnlyItsOwnAllocations) {
    const std::uint64_t processBefore = allocations();
    std::uint64_t atStart = 0;
    std::uint64_t made = 0;
    std::thread other([&] {
        atStart = quorvin::testing::threadAllocations();
        static int* volatile sink = nullptr;
        sink = new int(4);
        delete sink;
        made = quorvin::testing::threadAllocations() - atStart;
    });
    other.join();
    EXPECT_EQ(made, 1u);
    EXPECT_LT(atStart, processBefore) << "a new thread's count must not start from the process's";
    EXPECT_GE(allocations(), processBefore + 1);
}

TEST(RenderAllocation, presentingASecondOfMusicAllocatesNothing) {
    NativeAudioPresentation presentation({-4.5f, 2, -3, 2500, 0.7f}, 48000);
    presentation.apply({-2, 1, -1, 6000, 0.3f});   // a hand-over pending for the audio thread
    presentation.music().fade(2.0);
    StereoBlock block(128, Layout::interleaved);
    const std::uint64_t before = allocations();
    bool ok = true;
    for (int i = 0; i < 375; ++i) {
        block.fill(0.25f);
        ok = presentation.present(block.list()) && ok;
    }
    EXPECT_EQ(allocations(), before);
    EXPECT_TRUE(ok);
}

TEST(RenderAllocation, rateBridgeRingAndMailboxAllocateNothingPerCycle) {
    RateBridge converting(128, 44100, 48000);
    RateBridge direct(128, 48000, 48000);
    Processor processor(true, 48000);
    StereoRing* ring = createStereoRing(4096);
    CallbackMailbox* mailbox = mailboxCreate();
    StereoBlock in(118, Layout::planar);
    StereoBlock block(128, Layout::planar);
    StereoBlock out(128, Layout::interleaved);
    in.fill(0.25f);
    block.fill(0.25f);
    // Reach the converter's pre-roll.
    for (int i = 0; i < 40; ++i) {
        converting.write(in.list());
        converting.render(out.list(), processor);
    }
    ASSERT_TRUE(converting.primed());

    const std::uint64_t before = allocations();
    bool ok = true;
    for (int i = 0; i < 375; ++i) {
        ok = converting.write(in.list()) && ok;
        ok = converting.write(in.list()) && ok;
        ok = converting.render(out.list(), processor) && ok;
        ok = direct.write(block.list()) && direct.render(out.list(), processor) && ok;
        ok = stereoRingWrite(ring, block.list()) && ok;
        stereoRingRead(ring, out.list());
        mailboxRecordStage(mailbox, 0, out.list());
    }
    EXPECT_EQ(allocations(), before);
    EXPECT_TRUE(ok) << converting.failure() << direct.failure();
    EXPECT_FALSE(stereoRingFaulted(ring));
    destroyStereoRing(ring);
    mailboxDestroy(mailbox);
}
