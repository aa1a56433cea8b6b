#pragma once
// Per-session counts of callback cycles, delivered frames and input-to-output latency, kept by one
// audio callback and published into its mailbox after every cycle.
#include "app/sound/AudioTimeStamp.h"
#include "app/platform/audio/ring/CallbackMailbox.h"

namespace quorvin::sound {

class RenderMetrics {
public:
    // Latencies of this length or more are not plausible and are not counted.
    static constexpr std::uint64_t kLatencyLimitNS = 10'000'000'000;

    // nanosPerTick converts host-time ticks to nanoseconds (1 where host time is in nanoseconds).
    explicit RenderMetrics(double nanosPerTick = 1.0) : nanosPerTick(nanosPerTick) {}

    // Counts one latency measurement when both stamps carry a valid host time and the output is not
    // earlier than the input.
    void measureLatency(const AudioTimeStamp& input, const AudioTimeStamp& output) noexcept;

    void publish(CallbackMailbox* mailbox) const noexcept { mailboxPublishRender(mailbox, snapshot); }

    RenderSnapshot snapshot;
    double nanosPerTick;
};

}  // namespace quorvin::sound
