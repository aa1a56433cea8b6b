/*
 * Carries switches, render counters and signal statistics between the audio callbacks and the main
 * thread through atomics, without locks. Render counters are copied in whole from a snapshot the
 * caller keeps, while stage statistics are accumulated here: each block updates a working copy,
 * which is then copied to the published one that readers load. Creation and destruction allocate
 * and free memory, so they belong outside the callbacks.
 */
#include "app/platform/audio/ring/CallbackMailbox.h"

#include <cmath>
#include <new>

namespace quorvin::sound {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// A separate load and store is enough because each counter has one writer; a second writer could
// lose counts.
void add(std::atomic<std::uint64_t>& counter, std::uint64_t amount) noexcept {
    counter.store(counter.load(relaxed) + amount, relaxed);
}

StageStatistics load(const AtomicStageStatistics& stage) noexcept {
    return {stage.blocks.load(relaxed),           stage.frames.load(relaxed),
            stage.nonzeroBlocks.load(relaxed),    stage.nonFiniteSamples.load(relaxed),
            stage.invalidBlocks.load(relaxed),    stage.peak.load(relaxed)};
}

void store(AtomicStageStatistics& stage, const StageStatistics& value) noexcept {
    stage.blocks.store(value.blocks, relaxed);
    stage.frames.store(value.frames, relaxed);
    stage.nonzeroBlocks.store(value.nonzeroBlocks, relaxed);
    stage.nonFiniteSamples.store(value.nonFiniteSamples, relaxed);
    stage.invalidBlocks.store(value.invalidBlocks, relaxed);
    stage.peak.store(value.peak, relaxed);
}

}  // namespace

CallbackMailbox* mailboxCreate() noexcept {
    return new (std::nothrow) CallbackMailbox;
}

void mailboxDestroy(CallbackMailbox* mailbox) noexcept {
    delete mailbox;
}

void mailboxSetEnabled(CallbackMailbox* mailbox, bool enabled) noexcept {
    mailbox->enabled.store(enabled, relaxed);
}

bool mailboxEnabled(const CallbackMailbox* mailbox) noexcept {
    return mailbox->enabled.load(relaxed);
}

// The release store pairs with the acquire load in mailboxReleased: a callback that sees the flag
// also sees what the main thread wrote before setting it.
void mailboxMarkReleased(CallbackMailbox* mailbox) noexcept {
    mailbox->released.store(true, std::memory_order_release);
}

bool mailboxReleased(const CallbackMailbox* mailbox) noexcept {
    return mailbox->released.load(std::memory_order_acquire);
}

// The fields are stored one by one, so a concurrent mailboxRenderSnapshot may combine new
// callbacks with old frames.
void mailboxPublishRender(CallbackMailbox* mailbox, const RenderSnapshot& snapshot) noexcept {
    mailbox->callbacks.store(snapshot.callbacks, relaxed);
    mailbox->frames.store(snapshot.frames, relaxed);
    mailbox->timed.store(snapshot.timed, relaxed);
    mailbox->latestNS.store(snapshot.latestNS, relaxed);
    mailbox->minNS.store(snapshot.minNS, relaxed);
    mailbox->maxNS.store(snapshot.maxNS, relaxed);
    mailbox->totalNS.store(snapshot.totalNS, relaxed);
    mailbox->queuedFrames.store(snapshot.queuedFrames, relaxed);
    mailbox->failed.store(snapshot.failed, relaxed);
}

RenderSnapshot mailboxRenderSnapshot(const CallbackMailbox* mailbox) noexcept {
    return {mailbox->callbacks.load(relaxed), mailbox->frames.load(relaxed),   mailbox->timed.load(relaxed),
            mailbox->latestNS.load(relaxed),  mailbox->minNS.load(relaxed),    mailbox->maxNS.load(relaxed),
            mailbox->totalNS.load(relaxed),   mailbox->queuedFrames.load(relaxed), mailbox->failed.load(relaxed)};
}

void mailboxRecordStage(CallbackMailbox* mailbox, std::uint32_t stage, AudioBufferList list) noexcept {
    if (mailbox == nullptr || stage >= kSignalStageCount) {
        return;
    }
    AtomicStageStatistics& working = mailbox->stages[stage].working;
    add(working.blocks, 1);
    const auto layout = stereoLayout(list);
    // A supported list with 0 frames takes the invalid branch too, so blocks still counts it but
    // frames does not.
    if (layout && layout->frames > 0) {
        std::uint64_t nonFinite = 0;
        float largest = 0;
        for (std::uint32_t i = 0; i < layout->frames; ++i) {
            for (const float* channel : {layout->left, layout->right}) {
                // The absolute value keeps infinities and NaN non-finite, so one test catches both
                // signs. For 0.5, -0.8, NaN and infinity, nonFinite becomes 2 and largest 0.8.
                const float magnitude = std::fabs(channel[i * layout->stride]);
                if (!std::isfinite(magnitude)) {
                    ++nonFinite;
                } else if (magnitude > largest) {
                    largest = magnitude;
                }
            }
        }
        add(working.frames, layout->frames);
        add(working.nonFiniteSamples, nonFinite);
        // A block holding only zeros and non-finite samples leaves largest at 0 and is not counted
        // as nonzero.
        if (largest > 0) {
            add(working.nonzeroBlocks, 1);
        }
        if (largest > working.peak.load(relaxed)) {
            working.peak.store(largest, relaxed);
        }
    } else {
        add(working.invalidBlocks, 1);
    }
    // Publishing comes last, after both branches, so invalid blocks reach readers as well.
    store(mailbox->stages[stage].published, load(working));
}

StageStatistics mailboxStageSnapshot(const CallbackMailbox* mailbox, std::uint32_t stage) noexcept {
    if (mailbox == nullptr || stage >= kSignalStageCount) {
        return {};
    }
    return load(mailbox->stages[stage].published);
}

}  // namespace quorvin::sound
