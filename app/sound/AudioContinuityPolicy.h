#pragma once
// Watches an admitted connection: when it keeps delivering blocks that are all silent for 2 seconds
// it asks for an observation-only witness connection; when the witness hears audio while the
// primary stays silent, the primary is declared stalled. A pure value: the owner passes the time and
// starts or stops the witness, recording that in the last three fields.
#include "app/sound/AudioAdmissionPolicy.h"

#include <optional>

namespace quorvin::sound {

class AudioContinuityPolicy {
public:
    using SignalCounters = AudioAdmissionPolicy::SignalCounters;
    enum class Decision { startWitness, stopWitness, mismatch, noChange };

    static constexpr double kEvaluationGapSeconds = 0.5;    // longer gaps restart the comparison
    static constexpr double kSilenceBeforeWitnessSeconds = 2.0;
    static constexpr double kMismatchSeconds = 0.5;

    Decision evaluateContinuity(const SignalCounters& primary, const std::optional<SignalCounters>& witness, double time);

    struct Evaluation {
        double time;
        SignalCounters primary;
        std::optional<SignalCounters> witness;
    };
    std::optional<Evaluation> previous;
    std::optional<double> silentSince;
    std::optional<double> mismatchSince;
    int mismatchWindows = 0;
    // Written by the owner when it starts or stops a witness.
    double nextWitnessAt = 0;
    std::optional<double> witnessDeadline;
    bool witnessActive = false;

private:
    void forgetStretches();
};

// Both clean, more blocks and more frames than before, and no fewer nonzero blocks.
bool countersAdvanced(const AudioAdmissionPolicy::SignalCounters& current,
                      const AudioAdmissionPolicy::SignalCounters& previous);

}  // namespace quorvin::sound
