/*
 * Passes interleaved stereo frames from one writing thread to one reading thread without locks.
 * The frame indices only grow; their difference is the fill level and their remainder by the
 * capacity is the slot. Reading begins after a pre-roll, and the first layout error, overflow or
 * underrun puts the ring into a lasting fault in which both sides refuse to move frames.
 */
#include "app/platform/audio/ring/StereoRing.h"

#include <new>

namespace quorvin::sound {

namespace {

// Keeps only the first fault code, then raises the sticky flag.
void setFault(StereoRing* ring, StereoRingFault fault) noexcept {
    // The exchange succeeds only while the code is still 0, so later faults cannot hide the first
    // cause. The code is set before the flag, so whoever sees the flag can also read a code.
    std::uint32_t expected = 0;
    ring->faultCode.compare_exchange_strong(expected, static_cast<std::uint32_t>(fault), std::memory_order_acq_rel);
    ring->faulted.exchange(true, std::memory_order_acq_rel);
}

}  // namespace

StereoRing* createStereoRing(std::uint32_t capacityFrames) noexcept {
    if (capacityFrames < 1 || capacityFrames > kStereoRingMaximumFrames) {
        return nullptr;
    }
    auto* ring = new (std::nothrow) StereoRing;
    if (ring == nullptr) {
        return nullptr;
    }
    // The cast comes before the doubling so that the product is computed in size_t; the trailing
    // parentheses zero the samples.
    ring->samples = new (std::nothrow) float[static_cast<std::size_t>(capacityFrames) * 2]();
    if (ring->samples == nullptr) {
        delete ring;
        return nullptr;
    }
    ring->capacityFrames = capacityFrames;
    return ring;
}

// Neither side may still be using the ring, since nothing here waits for them.
void destroyStereoRing(StereoRing* ring) noexcept {
    if (ring == nullptr) {
        return;
    }
    delete[] ring->samples;
    delete ring;
}

bool stereoRingWrite(StereoRing* ring, AudioBufferList source) noexcept {
    ring->writeCalls.fetch_add(1, std::memory_order_relaxed);
    const auto layout = stereoLayout(source);
    const std::uint64_t n = layout ? layout->frames : 0;
    const std::uint64_t write = ring->writeIndex.load(std::memory_order_relaxed);
    // Acquire pairs with the reader's release store, so slots counted as free have already been
    // copied out.
    const std::uint64_t read = ring->readIndex.load(std::memory_order_acquire);
    if (ring->faulted.load(std::memory_order_acquire)) {
        return false;
    }
    if (n == 0) {
        setFault(ring, StereoRingFault::writeLayout);
        return false;
    }
    const std::uint64_t capacity = ring->capacityFrames;
    // A block is taken whole or not at all. With capacity 1024, write 1000 and read 200, a block
    // of 256 would make 1056 queued frames and faults.
    if (n > capacity || write + n - read > capacity) {
        setFault(ring, StereoRingFault::overflow);
        return false;
    }
    std::uint64_t slot = write % capacity;
    for (std::uint64_t i = 0; i < n; ++i) {
        ring->samples[2 * slot] = layout->left[i * layout->stride];
        ring->samples[2 * slot + 1] = layout->right[i * layout->stride];
        if (++slot == capacity) {
            slot = 0;
        }
    }
    // Published only after the samples are stored, so the reader never sees a frame before its
    // data.
    ring->writeIndex.store(write + n, std::memory_order_release);
    return true;
}

int stereoRingRead(StereoRing* ring, AudioBufferList destination) noexcept {
    // Silencing first means that pre-roll and fault returns leave zeros rather than stale samples.
    silenceBuffers(destination);
    const auto layout = stereoLayout(destination);
    const std::uint64_t n = layout ? layout->frames : 0;
    const std::uint64_t read = ring->readIndex.load(std::memory_order_relaxed);
    const std::uint64_t write = ring->writeIndex.load(std::memory_order_acquire);
    if (ring->faulted.load(std::memory_order_acquire)) {
        return stereoRingFault;
    }
    if (n == 0) {
        setFault(ring, StereoRingFault::readLayout);
        return stereoRingFault;
    }
    const std::uint64_t queued = write - read;
    if (!ring->primed.load(std::memory_order_relaxed)) {
        // Reading waits for two blocks: with n = 256 it starts at 512 queued frames, which leaves
        // 256 in reserve after the first read. Pre-roll consumes nothing.
        if (queued < 2 * n) {
            return stereoRingPreRoll;
        }
        ring->primed.store(true, std::memory_order_relaxed);
    }
    // Once primed, a short queue is a fault, not a new pre-roll, and the remaining frames stay
    // unread.
    if (queued < n) {
        setFault(ring, StereoRingFault::underrun);
        return stereoRingFault;
    }
    const std::uint64_t capacity = ring->capacityFrames;
    std::uint64_t slot = read % capacity;
    for (std::uint64_t i = 0; i < n; ++i) {
        layout->left[i * layout->stride] = ring->samples[2 * slot];
        layout->right[i * layout->stride] = ring->samples[2 * slot + 1];
        if (++slot == capacity) {
            slot = 0;
        }
    }
    // Hands the slots back to the writer, so it must follow the copy.
    ring->readIndex.store(read + n, std::memory_order_release);
    return stereoRingDelivered;
}

StereoRingStatus stereoRingStatus(const StereoRing* ring) noexcept {
    // The read index first: it never passes the write index, so the snapshot never shows more frames
    // read than written.
    const std::uint64_t read = ring->readIndex.load(std::memory_order_acquire);
    const std::uint64_t written = ring->writeIndex.load(std::memory_order_acquire);
    return {ring->writeCalls.load(std::memory_order_relaxed), written, read,
            ring->faultCode.load(std::memory_order_acquire)};
}

std::uint32_t stereoRingQueuedFrames(const StereoRing* ring) noexcept {
    // Loading the read index first keeps the difference from going negative; if both sides advance
    // between the loads, the result may be too high.
    const std::uint64_t read = ring->readIndex.load(std::memory_order_acquire);
    const std::uint64_t write = ring->writeIndex.load(std::memory_order_acquire);
    return static_cast<std::uint32_t>(write - read);
}

bool stereoRingFaulted(const StereoRing* ring) noexcept {
    return ring->faulted.load(std::memory_order_acquire);
}

}  // namespace quorvin::sound
