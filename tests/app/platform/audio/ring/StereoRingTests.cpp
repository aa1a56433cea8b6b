/*
 * Checks the stereo ring that carries audio frames from a writer to a reader, the layout rules for
 * the buffer lists it takes, and the mailbox that keeps flags, a render snapshot and statistics by
 * stage. Ramps give every frame its own value, so a lost, repeated or swapped frame shows. A ring
 * first waits for enough frames, then delivers, and its first fault ends both directions for good.
 * The tests therefore make a fresh ring for each fault they provoke and read the status counters
 * to see which one it was.
 */
#include "app/platform/audio/ring/CallbackMailbox.h"
#include "app/platform/audio/ring/StereoRing.h"
#include "tests/app/sound/StereoBlock.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

using namespace quorvin::sound;
using quorvin::sound::testing::Layout;
using quorvin::sound::testing::StereoBlock;

namespace {

struct RingDeleter {
    void operator()(StereoRing* ring) const { destroyStereoRing(ring); }
};
using RingPtr = std::unique_ptr<StereoRing, RingDeleter>;

// Null for a refused capacity; unique_ptr does not call its deleter on null.
RingPtr makeRing(std::uint32_t capacity) {
    return RingPtr(createStereoRing(capacity));
}

// Writes `frames` frames counting up from `first`, so successive calls can continue one ramp;
// returns whether the ring took them.
bool writeFrames(StereoRing* ring, std::uint32_t frames, float first = 1) {
    StereoBlock block(frames, Layout::interleaved);
    block.fillRamp(first);
    return stereoRingWrite(ring, block.list());
}

}  // namespace

TEST(StereoRing, acceptsOnlyCapacitiesFromOneTo65536Frames) {
    struct Case { std::uint32_t capacity; bool created; };
    // Both limits are tried from each side: 0 and 65537 are refused, 1 and 65536 accepted.
    for (const Case c : {Case{0, false}, Case{1, true}, Case{65536, true}, Case{65537, false}}) {
        const RingPtr ring = makeRing(c.capacity);
        EXPECT_EQ(ring != nullptr, c.created) << c.capacity;
    }
    destroyStereoRing(nullptr);
}

// Each buffer is given as channels, bytes and data. Interleaved frames take 8 bytes, so 1024 bytes
// are 128 frames; planar ones take 4 in each buffer, so 512 bytes are 128 too.
TEST(StereoLayout, countsFramesOnlyForSupportedStereoLists) {
    float data[4096] = {};
    struct Case { const char* name; std::vector<AudioBuffer> buffers; std::uint32_t frames; };
    const std::vector<Case> cases = {
        {"interleaved", {{2, 1024, data}}, 128},
        {"planar", {{1, 512, data}, {1, 512, data + 1024}}, 128},
        {"planar of unequal sizes", {{1, 512, data}, {1, 508, data + 1024}}, 0},
        {"planar with a size not a multiple of 4", {{1, 510, data}, {1, 510, data + 1024}}, 0},
        {"interleaved with a size not a multiple of 8", {{2, 1020, data}}, 0},
        {"one mono buffer", {{1, 1024, data}}, 0},
        {"two stereo buffers", {{2, 512, data}, {2, 512, data + 1024}}, 0},
        {"planar without data", {{1, 512, data}, {1, 512, nullptr}}, 0},
        {"interleaved without data", {{2, 1024, nullptr}}, 0},
        {"three buffers", {{1, 512, data}, {1, 512, data + 1024}, {1, 512, data + 2048}}, 0},
        {"no buffers", {}, 0},
        {"empty interleaved", {{2, 0, data}}, 0},
    };
    for (Case c : cases) {
        EXPECT_EQ(stereoFrameCount(c.buffers), c.frames) << c.name;
    }
    // A frame count of 0 stands both for a malformed list and for an empty one; only stereoLayout
    // tells them apart.
    std::vector<AudioBuffer> empty = {{2, 0, data}};
    ASSERT_TRUE(stereoLayout(empty).has_value()) << "an empty but well-formed list has a layout";
    EXPECT_EQ(stereoLayout(empty)->frames, 0u);
}

// Layouts alternate, so each round writes in one and reads in the other. Round 1 writes frames 6,
// 7 and 8 into slots 6, 0 and 1, which splits a single write across the wrap.
TEST(StereoRing, carriesFramesInOrderAcrossTheWrapAndBetweenLayouts) {
    const RingPtr ring = makeRing(7);   // not a power of two: slots wrap by plain division
    float next = 0;
    float expected = 0;
    for (int round = 0; round < 10; ++round) {
        StereoBlock in(3, round % 2 == 0 ? Layout::planar : Layout::interleaved);
        in.fillRamp(next);
        next += 3;
        ASSERT_TRUE(stereoRingWrite(ring.get(), in.list()));
        // A first read of 3 frames needs 6 queued, so round 0 writes twice. From then on the ring
        // swings between 3 and 6 queued frames, within its 7.
        if (round == 0) {
            ASSERT_TRUE(writeFrames(ring.get(), 3, next));
            next += 3;
        }
        StereoBlock out(3, round % 2 == 0 ? Layout::interleaved : Layout::planar);
        ASSERT_EQ(stereoRingRead(ring.get(), out.list()), stereoRingDelivered);
        for (std::uint32_t i = 0; i < 3; ++i, ++expected) {
            ASSERT_EQ(out.left(i), expected);
            ASSERT_EQ(out.right(i), -expected);
        }
    }
    // Write calls, frames written, frames read, fault code: ten rounds and the extra write make 11
    // calls and 33 frames, of which 30 were read.
    EXPECT_EQ(stereoRingStatus(ring.get()), (StereoRingStatus{11, 33, 30, 0}));
    EXPECT_EQ(stereoRingQueuedFrames(ring.get()), 3u);
}

TEST(StereoRing, overflowFaultIsStickyAndSilencesEveryLaterRead) {
    const RingPtr ring = makeRing(512);
    ASSERT_TRUE(writeFrames(ring.get(), 200));
    ASSERT_TRUE(writeFrames(ring.get(), 312)) << "filling exactly to capacity is accepted";
    EXPECT_FALSE(writeFrames(ring.get(), 1));
    EXPECT_TRUE(stereoRingFaulted(ring.get()));
    EXPECT_FALSE(writeFrames(ring.get(), 1)) << "a faulted ring refuses every write";
    // All four calls are counted, but only 200 + 312 frames are stored; a refused write adds none.
    EXPECT_EQ(stereoRingStatus(ring.get()), (StereoRingStatus{4, 512, 0, 2}));

    // The block starts at 0.5 so that silence can only come from the read. With 512 frames queued,
    // more than twice the 128 asked for, it is the fault and not a shortage that withholds sound.
    StereoBlock out(128, Layout::planar);
    out.fill(0.5f);
    EXPECT_EQ(stereoRingRead(ring.get(), out.list()), stereoRingFault);
    EXPECT_TRUE(out.silent());
    EXPECT_EQ(stereoRingStatus(ring.get()).faultCode, 2u) << "the first fault code stays";
}

// The ring is empty here, so the size of a single write is enough to overflow it.
TEST(StereoRing, writeLargerThanCapacityFaultsWithOverflow) {
    const RingPtr ring = makeRing(64);
    EXPECT_FALSE(writeFrames(ring.get(), 65));
    EXPECT_EQ(stereoRingStatus(ring.get()).faultCode, 2u);
}

// Code 1 marks a bad list on the write side, code 3 one on the read side. Each needs its own ring,
// since the first code stays.
TEST(StereoRing, malformedListsFaultWithTheirSideCode) {
    float data[256] = {};
    std::vector<AudioBuffer> unequal = {{1, 512, data}, {1, 508, data + 128}};
    {
        const RingPtr ring = makeRing(1024);
        EXPECT_FALSE(stereoRingWrite(ring.get(), unequal));
        EXPECT_EQ(stereoRingStatus(ring.get()).faultCode, 1u);
    }
    {
        const RingPtr ring = makeRing(1024);
        // 512 frames are queued and there is room for more, so neither a shortage nor an overflow
        // can explain the failures that follow.
        ASSERT_TRUE(writeFrames(ring.get(), 512));
        std::vector<AudioBuffer> mono = {{1, 512, data}};
        data[0] = 1;
        EXPECT_EQ(stereoRingRead(ring.get(), mono), stereoRingFault);
        EXPECT_EQ(data[0], 0.0f) << "the destination is silenced before any test";
        EXPECT_EQ(stereoRingStatus(ring.get()).faultCode, 3u);
        EXPECT_FALSE(writeFrames(ring.get(), 1));
        EXPECT_EQ(stereoRingStatus(ring.get()).faultCode, 3u);
    }
}

// A request of 256 needs 512 queued before the first delivery: 511 still wait, one more starts it.
// Once started, 256 queued frames are enough for a read of 256, but 255 are an underrun.
TEST(StereoRing, waitsForTwiceTheRequestOnceThenFaultsOnUnderrun) {
    const RingPtr ring = makeRing(4096);
    StereoBlock out(256, Layout::interleaved);
    ASSERT_TRUE(writeFrames(ring.get(), 511, 1));
    out.fill(0.25f);
    EXPECT_EQ(stereoRingRead(ring.get(), out.list()), stereoRingPreRoll);
    EXPECT_TRUE(out.silent());
    EXPECT_EQ(stereoRingQueuedFrames(ring.get()), 511u) << "pre-roll consumes nothing";

    // Frame 512 continues the ramp of 1 to 511.
    ASSERT_TRUE(writeFrames(ring.get(), 1, 512));
    EXPECT_EQ(stereoRingRead(ring.get(), out.list()), stereoRingDelivered);
    // The first frame written comes out first, so the silent pre-roll read dropped nothing.
    EXPECT_EQ(out.left(0), 1.0f);
    EXPECT_EQ(stereoRingQueuedFrames(ring.get()), 256u);
    EXPECT_EQ(stereoRingRead(ring.get(), out.list()), stereoRingDelivered) << "primed once for the ring's life";
    EXPECT_EQ(stereoRingQueuedFrames(ring.get()), 0u);

    ASSERT_TRUE(writeFrames(ring.get(), 255));
    EXPECT_EQ(stereoRingRead(ring.get(), out.list()), stereoRingFault);
    EXPECT_EQ(stereoRingStatus(ring.get()).faultCode, 4u);
    EXPECT_FALSE(writeFrames(ring.get(), 1));
    EXPECT_EQ(stereoRingRead(ring.get(), out.list()), stereoRingFault);
    EXPECT_EQ(stereoRingStatus(ring.get()).writeCalls, 4u) << "failed writes are counted too";
}

namespace {

struct MailboxDeleter {
    void operator()(CallbackMailbox* mailbox) const { mailboxDestroy(mailbox); }
};
using MailboxPtr = std::unique_ptr<CallbackMailbox, MailboxDeleter>;

}  // namespace

TEST(CallbackMailbox, startsZeroedAndKeepsReleasedForGood) {
    const MailboxPtr mailbox(mailboxCreate());
    ASSERT_NE(mailbox, nullptr);
    EXPECT_FALSE(mailboxEnabled(mailbox.get()));
    EXPECT_FALSE(mailboxReleased(mailbox.get()));
    EXPECT_EQ(mailboxRenderSnapshot(mailbox.get()), RenderSnapshot{});
    mailboxSetEnabled(mailbox.get(), true);
    EXPECT_TRUE(mailboxEnabled(mailbox.get()));
    mailboxMarkReleased(mailbox.get());
    // Marking twice must be harmless: the flag stays set.
    mailboxMarkReleased(mailbox.get());
    EXPECT_TRUE(mailboxReleased(mailbox.get()));

    // Each number differs, so fields swapped between publishing and reading would break the
    // comparison.
    const RenderSnapshot snapshot{1, 2, 3, 4, 5, 6, 7, 8, true};
    mailboxPublishRender(mailbox.get(), snapshot);
    EXPECT_EQ(mailboxRenderSnapshot(mailbox.get()), snapshot);
    EXPECT_TRUE(mailbox->failed.load());
}

// Statistics add up over calls for one stage, so the second expectation includes the NaN block
// from the first.
TEST(CallbackMailbox, stageStatisticsCountBlocksSilenceNonFiniteSamplesAndPeak) {
    const MailboxPtr mailbox(mailboxCreate());
    StereoBlock nanBlock(4, Layout::planar);
    nanBlock.left(2) = std::numeric_limits<float>::quiet_NaN();
    mailboxRecordStage(mailbox.get(), 1, nanBlock.list());
    EXPECT_EQ(mailboxStageSnapshot(mailbox.get(), 1), (StageStatistics{1, 4, 0, 1, 0, 0.0f}))
        << "one NaN among zeros is counted, the block stays silent";

    StereoBlock loud(3, Layout::interleaved);
    // The peak is taken from magnitudes, so -0.75 counts as 0.75; the infinity beside it counts as
    // a non-finite sample and stays out of the peak.
    loud.right(1) = -0.75f;
    loud.left(0) = std::numeric_limits<float>::infinity();
    mailboxRecordStage(mailbox.get(), 1, loud.list());
    StereoBlock quieter(2, Layout::interleaved);
    quieter.fill(0.5f);
    mailboxRecordStage(mailbox.get(), 1, quieter.list());
    // An empty list still counts as a block, the fourth, but adds no frames: 4 + 3 + 2 + 0 = 9.
    mailboxRecordStage(mailbox.get(), 1, {});
    EXPECT_EQ(mailboxStageSnapshot(mailbox.get(), 1), (StageStatistics{4, 9, 2, 2, 1, 0.75f}));

    EXPECT_EQ(mailboxStageSnapshot(mailbox.get(), 0), StageStatistics{}) << "stages are kept apart";
    // Recording to stage 3 must leave no trace: the loop expects zeroed statistics there too, and
    // for the higher indices it asks about.
    mailboxRecordStage(mailbox.get(), 3, quieter.list());
    for (std::uint32_t stage = 0; stage < 6; ++stage) {
        if (stage != 1) {
            EXPECT_EQ(mailboxStageSnapshot(mailbox.get(), stage), StageStatistics{}) << stage;
        }
    }
    // A null mailbox is accepted by both calls: recording does nothing visible and the snapshot is
    // zeroed.
    mailboxRecordStage(nullptr, 0, quieter.list());
    EXPECT_EQ(mailboxStageSnapshot(nullptr, 0), StageStatistics{});
}
