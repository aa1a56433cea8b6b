#pragma once
// The fixed record that the audio callbacks share with the main thread: the processing switch, the
// released flag that silences the callbacks at stop, the render counters and per-stage signal
// statistics. Every field is atomic with relaxed order: each value has one writer, and readers accept
// that the fields of one copy may come from two successive updates.
#include "app/platform/audio/ring/AudioBufferList.h"

#include <atomic>
#include <cstdint>

namespace quorvin::sound {

// Counters of one callback's render cycles; their meaning is kept by RenderMetrics.
struct RenderSnapshot {
    std::uint64_t callbacks = 0;
    std::uint64_t frames = 0;
    std::uint64_t timed = 0;
    std::uint64_t latestNS = 0;
    std::uint64_t minNS = 0;
    std::uint64_t maxNS = 0;
    std::uint64_t totalNS = 0;
    std::uint64_t queuedFrames = 0;
    bool failed = false;
    friend bool operator==(const RenderSnapshot&, const RenderSnapshot&) = default;
};

struct StageStatistics {
    std::uint64_t blocks = 0;            // blocks seen
    std::uint64_t frames = 0;            // frames of valid blocks
    std::uint64_t nonzeroBlocks = 0;     // valid blocks whose largest finite magnitude is above 0
    std::uint64_t nonFiniteSamples = 0;  // infinite or NaN samples
    std::uint64_t invalidBlocks = 0;     // missing, unsupported or empty lists
    float peak = 0;                      // largest finite magnitude ever seen
    friend bool operator==(const StageStatistics&, const StageStatistics&) = default;
};

enum class SignalStage : std::uint32_t { rawTap = 0, preEQ = 1, postEQ = 2 };
inline constexpr std::uint32_t kSignalStageCount = 3;

struct AtomicStageStatistics {
    std::atomic<std::uint64_t> blocks{0};
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> nonzeroBlocks{0};
    std::atomic<std::uint64_t> nonFiniteSamples{0};
    std::atomic<std::uint64_t> invalidBlocks{0};
    std::atomic<float> peak{0};
};

struct CallbackMailbox {
    std::atomic<bool> enabled{false};    // main thread at start -> callback
    std::atomic<bool> failed{false};     // callback -> main thread
    std::atomic<bool> released{false};   // main thread at stop, only ever set -> callback guard
    std::atomic<std::uint64_t> callbacks{0};
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> timed{0};
    std::atomic<std::uint64_t> latestNS{0};
    std::atomic<std::uint64_t> minNS{0};
    std::atomic<std::uint64_t> maxNS{0};
    std::atomic<std::uint64_t> totalNS{0};
    std::atomic<std::uint64_t> queuedFrames{0};
    // Per stage: the writer's working copy, then the copy that readers read.
    struct Stage {
        AtomicStageStatistics working;
        AtomicStageStatistics published;
    } stages[kSignalStageCount];
};

CallbackMailbox* mailboxCreate() noexcept;          // zeroed, or null when memory is short
void mailboxDestroy(CallbackMailbox* mailbox) noexcept;

void mailboxSetEnabled(CallbackMailbox* mailbox, bool enabled) noexcept;
bool mailboxEnabled(const CallbackMailbox* mailbox) noexcept;
void mailboxMarkReleased(CallbackMailbox* mailbox) noexcept;   // there is no way back
bool mailboxReleased(const CallbackMailbox* mailbox) noexcept;

void mailboxPublishRender(CallbackMailbox* mailbox, const RenderSnapshot& snapshot) noexcept;
RenderSnapshot mailboxRenderSnapshot(const CallbackMailbox* mailbox) noexcept;

// Counts one block of a stage (a null mailbox or a stage of 3 or more is ignored) and publishes the
// stage's statistics. An empty list stands for a missing one.
void mailboxRecordStage(CallbackMailbox* mailbox, std::uint32_t stage, AudioBufferList list) noexcept;
// The published statistics of a stage; all zeros for a null mailbox or a stage of 3 or more.
StageStatistics mailboxStageSnapshot(const CallbackMailbox* mailbox, std::uint32_t stage) noexcept;

}  // namespace quorvin::sound
