/*
 * Compares each evaluation's counters with the previous one's and measures how long the primary
 * has advanced without sound, then how long a witness has heard sound meanwhile. Both stretches
 * begin at the earlier evaluation of the pair, because the counters cover that whole interval. The
 * witness fields are only read here, so a start or stop request can repeat until the owner records
 * it.
 */
#include "app/sound/AudioContinuityPolicy.h"

#include <cmath>

namespace quorvin::sound {

bool countersAdvanced(const AudioAdmissionPolicy::SignalCounters& current,
                      const AudioAdmissionPolicy::SignalCounters& previous) {
    return countersClean(current) && countersClean(previous) && current.blocks > previous.blocks &&
           current.frames > previous.frames && current.nonzeroBlocks >= previous.nonzeroBlocks;
}

void AudioContinuityPolicy::forgetStretches() {
    silentSince.reset();
    mismatchSince.reset();
    mismatchWindows = 0;
}

AudioContinuityPolicy::Decision AudioContinuityPolicy::evaluateContinuity(const SignalCounters& primary,
                                                                          const std::optional<SignalCounters>& witness,
                                                                          double time) {
    if (!std::isfinite(time) || !countersClean(primary)) {
        previous.reset();
        forgetStretches();
        return witnessActive ? Decision::stopWitness : Decision::noChange;
    }
    const Decision base =
        witnessActive && witnessDeadline && time >= *witnessDeadline ? Decision::stopWitness : Decision::noChange;
    const std::optional<Evaluation> before = previous;
    // Stored before the checks below, so a rejected pair still leaves this evaluation as the next
    // baseline.
    previous = Evaluation{time, primary, witness};

    if (!before || time <= before->time || time - before->time > kEvaluationGapSeconds ||
        !countersAdvanced(primary, before->primary)) {
        forgetStretches();
        return base;
    }
    if (primary.nonzeroBlocks > before->primary.nonzeroBlocks) {
        forgetStretches();
        return witnessActive ? Decision::stopWitness : Decision::noChange;
    }
    // With evaluations at 10.0, 10.5, 11.0, 11.5 and 12.0, silence dates from 10.0 and the witness
    // is requested at 12.0.
    if (!silentSince) {
        silentSince = before->time;
    }
    if (!witnessActive) {
        return time >= nextWitnessAt && time - *silentSince >= kSilenceBeforeWitnessSeconds ? Decision::startWitness
                                                                                          : Decision::noChange;
    }
    if (witness && before->witness && countersAdvanced(*witness, *before->witness) &&
        witness->nonzeroBlocks > before->witness->nonzeroBlocks) {
        if (!mismatchSince) {
            mismatchSince = before->time;
        }
        ++mismatchWindows;
        // One window of 0.5 s would already meet the time limit, so the count demands a second. A
        // mismatch takes precedence over an expired deadline held in base.
        return mismatchWindows >= 2 && time - *mismatchSince >= kMismatchSeconds ? Decision::mismatch : base;
    }
    mismatchSince.reset();
    mismatchWindows = 0;
    return base;
}

}  // namespace quorvin::sound
