/*
 * Turns one media reading at a time into a waiting text or a process to connect. A reading passes
 * its checks in order: it must be available, name an owner that may be handled, and hold exactly
 * one process of that owner producing output. The first check that fails forgets the candidate
 * kept from earlier readings, so the confirmation starts over. A process that passes is compared
 * with that candidate.
 */
#include "app/handoff/AutoSourcePolicy.h"

#include "app/handoff/ProtectedMediaApplications.h"

#include <vector>

namespace quorvin::handoff {
namespace {

using AudioProcess = MediaSourceObservation::AudioProcess;

// The same process across readings: its object id may be renewed by the audio system, and whether
// it is producing output right now is not part of its identity.
bool sameProcess(const AudioProcess& left, const AudioProcess& right) {
    // The start time tells a process from a later one that was given the same pid.
    return left.pid == right.pid && left.startTime == right.startTime &&
           left.bundleIdentifier == right.bundleIdentifier &&
           left.ownerBundleIdentifier == right.ownerBundleIdentifier;
}

}  // namespace

AutoSourcePolicy::Decision AutoSourcePolicy::decide(const MediaSourceObservation& observation,
                                                    const std::unordered_set<std::string>& excluded) {
    const auto waitAfterReset = [this](std::string_view text) {
        candidate.reset();
        confirmations = 0;
        return Decision::waiting(text);
    };

    if (!observation.available || !observation.sources) return waitAfterReset(kUnavailableText);
    const std::string& owner = observation.owner();
    if (owner.empty()) return waitAfterReset(kNoOwnerText);
    if (isProtectedMediaApplication(owner) || excluded.contains(owner) || isFallbackIdentifier(owner))
        return waitAfterReset(kProtectedText);

    std::vector<const AudioProcess*> candidates;
    for (const auto& process : *observation.sources) {
        if (process.pid > 0 && process.runningOutput &&
            (process.bundleIdentifier == owner || process.ownerBundleIdentifier == owner))
            candidates.push_back(&process);
    }
    if (candidates.empty()) return waitAfterReset(kNoOutputText);
    if (candidates.size() > 1) return waitAfterReset(kAmbiguousText);

    const AudioProcess& process = *candidates.front();
    // Three matching readings in a row bring confirmations to 1, 2 and 3: the first waits, the
    // second and third connect. The process handed out is the current reading's, not the stored
    // one.
    if (candidate && sameProcess(*candidate, process)) {
        ++confirmations;
        if (confirmations > 1) return Decision::connect(process);
        return Decision::waiting(kConfirmingText);
    }
    candidate = process;
    confirmations = 1;
    return Decision::waiting(kConfirmingText);
}

}  // namespace quorvin::handoff
