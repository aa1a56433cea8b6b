// Runs a producer and a consumer thread on one ring, with the main thread polling status and the
// mailbox, as the split path does with its capture and output callbacks. Built with ThreadSanitizer,
// so any unsynchronised access between the threads fails the run.
#include "app/platform/audio/ring/CallbackMailbox.h"
#include "app/platform/audio/ring/StereoRing.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace quorvin::sound;

// Drives one ring and one mailbox from three threads until 2,560,000 frames (20000 blocks of 128)
// have crossed. The producer writes numbered samples and records stage 0; the consumer reads them
// back, checks their order, records stage 2 and publishes a running snapshot. The main thread
// polls that snapshot to learn when the consumer has finished or failed, then joins the threads
// and compares the final totals.
TEST(StereoRingThreads, producerAndConsumerExchangeEveryFrameInOrder) {
    constexpr std::uint32_t kBlock = 128;
    constexpr std::uint64_t kBlocks = 20000;
    StereoRing* ring = createStereoRing(1000);   // not a multiple of the block: slots wrap mid-block
    CallbackMailbox* mailbox = mailboxCreate();
    ASSERT_NE(ring, nullptr);
    ASSERT_NE(mailbox, nullptr);
    mailboxSetEnabled(mailbox, true);

    std::thread producer([&] {
        std::vector<float> samples(2 * kBlock);
        // One interleaved buffer: two channels of 4-byte floats make 8 bytes a frame, 1024 for the
        // block.
        AudioBuffer buffer{2, kBlock * 8, samples.data()};
        std::uint64_t frame = 0;
        for (std::uint64_t block = 0; block < kBlocks;) {
            // Only this thread adds frames, so the free space can only grow between this check and
            // the write.
            if (ring->capacityFrames - stereoRingQueuedFrames(ring) < kBlock) {
                std::this_thread::yield();
                continue;
            }
            for (std::uint32_t i = 0; i < kBlock; ++i, ++frame) {
                // Whole numbers below 65536 are exact in a float, so the consumer can compare with
                // equality; frame 65536 starts again at 0.
                samples[2 * i] = static_cast<float>(frame % 65536);
                samples[2 * i + 1] = -static_cast<float>(frame % 65536);
            }
            ASSERT_TRUE(stereoRingWrite(ring, {&buffer, 1}));
            mailboxRecordStage(mailbox, 0, {&buffer, 1});
            ++block;
        }
    });

    std::atomic<bool> orderBroken{false};
    std::thread consumer([&] {
        std::vector<float> left(kBlock), right(kBlock);
        // The consumer takes one mono buffer per channel, 512 bytes each, so the read also has to
        // split the interleaved frames.
        AudioBuffer buffers[2] = {{1, kBlock * 4, left.data()}, {1, kBlock * 4, right.data()}};
        RenderSnapshot snapshot;
        std::uint64_t expected = 0;
        while (snapshot.frames < kBlocks * kBlock) {
            if (stereoRingQueuedFrames(ring) < kBlock) {
                std::this_thread::yield();
                continue;
            }
            const int result = stereoRingRead(ring, buffers);
            ++snapshot.callbacks;
            // Any other result leaves the expected frame and the count as they were, so only
            // delivered blocks bring the loop nearer its end.
            if (result == stereoRingDelivered) {
                for (std::uint32_t i = 0; i < kBlock; ++i, ++expected) {
                    if (left[i] != static_cast<float>(expected % 65536) || right[i] != -left[i]) {
                        orderBroken = true;
                    }
                }
                snapshot.frames += kBlock;
            }
            snapshot.queuedFrames = stereoRingQueuedFrames(ring);
            // Publishing the failure, before the loop breaks on it, is what ends the main thread's
            // polling.
            snapshot.failed = result == stereoRingFault;
            mailboxRecordStage(mailbox, 2, buffers);
            mailboxPublishRender(mailbox, snapshot);
            if (snapshot.failed || mailboxReleased(mailbox)) break;
        }
    });

    std::uint64_t polls = 0;
    while (mailboxRenderSnapshot(mailbox).frames < kBlocks * kBlock && !mailboxRenderSnapshot(mailbox).failed) {
        const StereoRingStatus status = stereoRingStatus(ring);
        EXPECT_LE(status.readFrames, status.writtenFrames) << "a status never shows more read than written";
        (void)mailboxStageSnapshot(mailbox, 0);
        (void)mailboxStageSnapshot(mailbox, 2);
        ++polls;
        std::this_thread::yield();
    }
    producer.join();
    mailboxMarkReleased(mailbox);
    consumer.join();

    EXPECT_FALSE(orderBroken.load());
    EXPECT_FALSE(stereoRingFaulted(ring));
    EXPECT_EQ(stereoRingStatus(ring), (StereoRingStatus{kBlocks, kBlocks * kBlock, kBlocks * kBlock, 0}));
    EXPECT_EQ(mailboxStageSnapshot(mailbox, 0).frames, kBlocks * kBlock);
    EXPECT_GT(polls, 0u);
    // Both threads use the ring and the mailbox through captured references, so these are
    // destroyed only after the joins.
    destroyStereoRing(ring);
    mailboxDestroy(mailbox);
}
