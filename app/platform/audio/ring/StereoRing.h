#pragma once
// A single-producer, single-consumer ring of interleaved stereo float frames between two audio
// callbacks on different threads. It never overwrites and never waits: an overflow, an underrun
// after priming or a malformed buffer list sets a sticky fault, after which every write fails and
// every read yields silence. Nothing here allocates, locks or blocks except create and destroy.
#include "app/platform/audio/ring/AudioBufferList.h"

#include <atomic>
#include <cstdint>

namespace quorvin::sound {

inline constexpr std::uint32_t kStereoRingMaximumFrames = 65536;

// The first fault of a ring; later ones never replace it.
enum class StereoRingFault : std::uint32_t {
    none = 0,
    writeLayout = 1,   // the source list is not a supported stereo layout, or holds 0 frames
    overflow = 2,      // more frames than the free space
    readLayout = 3,    // the destination list is not a supported stereo layout, or holds 0 frames
    underrun = 4,      // fewer frames queued than asked for, after priming
};

struct StereoRing {
    float* samples = nullptr;           // capacityFrames * 2 samples: left at 2s, right at 2s + 1
    std::uint32_t capacityFrames = 0;
    // Each index has one writer; the other side loads it with acquire before touching the samples,
    // and the writer stores it with release after its copy. Kept on separate cache lines so the
    // two threads do not share one.
    alignas(64) std::atomic<std::uint64_t> readIndex{0};    // consumer only
    alignas(64) std::atomic<std::uint64_t> writeIndex{0};   // producer only
    alignas(64) std::atomic<std::uint64_t> writeCalls{0};
    std::atomic<std::uint32_t> faultCode{0};
    std::atomic<bool> faulted{false};
    std::atomic<bool> primed{false};    // consumer only: its pre-roll was reached once
};

struct StereoRingStatus {
    std::uint64_t writeCalls = 0;
    std::uint64_t writtenFrames = 0;
    std::uint64_t readFrames = 0;
    std::uint32_t faultCode = 0;
    friend bool operator==(const StereoRingStatus&, const StereoRingStatus&) = default;
};

// Null unless 1 <= capacity <= 65536 and the storage could be had; the samples start zeroed.
StereoRing* createStereoRing(std::uint32_t capacityFrames) noexcept;
void destroyStereoRing(StereoRing* ring) noexcept;   // null is ignored

// Producer side: queues the whole source list or faults.
bool stereoRingWrite(StereoRing* ring, AudioBufferList source) noexcept;

enum StereoRingReadResult : int { stereoRingFault = -1, stereoRingPreRoll = 0, stereoRingDelivered = 1 };
// Consumer side: the destination is silenced first, so every result but delivered leaves silence.
// The first delivery waits until twice the request is queued.
int stereoRingRead(StereoRing* ring, AudioBufferList destination) noexcept;

StereoRingStatus stereoRingStatus(const StereoRing* ring) noexcept;
std::uint32_t stereoRingQueuedFrames(const StereoRing* ring) noexcept;
bool stereoRingFaulted(const StereoRing* ring) noexcept;

}  // namespace quorvin::sound
