// Media-source following: the 1-second loop that confirms the system's media owner and decides
// whose sound the external session takes over.
#include "app/controller/AudioController.h"

#include "app/handoff/PersistentNowPlayingScout.h"
#include "app/platform/PreferenceStore.h"

#include <algorithm>

namespace quorvin::controller {
namespace {

using Phase = ExternalAudioConnectionStatus::Phase;

constexpr const char* kFollowingWaitingText = "等待系统媒体来源…";
constexpr const char* kFollowingOffText = "自动声音处理已停用。";
constexpr const char* kUnusableReadingText = "系统媒体信息暂不可用，等待重新识别。";
constexpr const char* kRecoveryPausedText = "自动恢复已暂停，保留原声；可在媒体卡片重试。";
constexpr const char* kRecoveryWaitingText = "音源处理暂时中断，保留原声；确认输出后将自动重试。";
constexpr const char* kSourceChangedText = "音源进程已变化，等待重新确认。";
constexpr const char* kUnknownEvidence = "媒体归属暂不可确认";
// At one reading a second plus the time of the reads, this gives roughly five seconds of unusable
// readings before the session is stopped.
constexpr int kUnusableReadingsBeforeStop = 5;
// One reading naming another application is not enough to drop the selected one; the same other
// owner must be read twice without the selected owner in between.
constexpr int kOwnerChangeReadings = 2;
constexpr double kFollowingIntervalSeconds = 1.0;

}  // namespace

void AudioController::setAutomaticSourceStatus(const std::string& text) {
    publish(m_automaticSourceStatus, QString::fromStdString(text), &AudioController::automaticSourceStatusChanged);
}

// Restarts following from a clean state, also when it was already on. Switching on is refused
// while assistance is off; switching off gets past that check. An installed session is not stopped
// here.
void AudioController::setAutomaticSourceEnabled(bool enabled) {
    if (enabled && !m_assistanceEnabled) return;
    m_automaticSourceGeneration = 0;  // the running loop ends at its next wake
    invalidateMediaReader();
    publish(m_automaticSourceEnabled, enabled, &AudioController::automaticSourceEnabledChanged);
    m_latestConfirmedMediaOwner.reset();
    if (m_persistSourcePreference && m_firstUseDefaults) m_firstUseDefaults->setBool("automaticMediaSourceEnabled", enabled);
    m_automaticPolicy = {};
    // Forgets recorded failures, so switching following off and on also lifts a pause in automatic
    // retries.
    m_automaticRecovery = {};
    m_unknownMediaReads = 0;
    // While a source is held its owner stays selected, so a different application still has to
    // pass the repeated-reading test before it replaces the source.
    if (!m_externalSource) m_selectedAutomaticOwner.reset();
    m_otherMediaOwner.reset();
    m_otherMediaOwnerReads = 0;
    if (m_externalReleaseBlocked) {
        showReleaseBlocked();
        return;
    }
    if (!enabled) {
        setAutomaticSourceStatus(kFollowingOffText);
        return;
    }
    updateAudioLifecycle();
    setAutomaticSourceStatus(kFollowingWaitingText);
    // Stored before the call, because the coroutine begins at once and compares its own number
    // with this one.
    m_automaticSourceGeneration = ++m_taskGenerations;
    automaticSourceLoop(m_automaticSourceGeneration);
    if (!m_externalSession) setExternalStatus(Phase::waiting, kFollowingWaitingText);
}

QCoro::Task<> AudioController::automaticSourceLoop(std::uint64_t generation) {
    const QPointer<AudioController> self(this);
    const auto sleep = m_deps.sleep;
    // Tests the pointer before touching the controller. It is asked again after every wait and
    // lifecycle update, since any of these may have ended this loop or begun a newer one.
    const auto running = [&] {
        return self && self->m_automaticSourceGeneration == generation && self->m_automaticSourceEnabled;
    };
    while (running()) {
        self->updateAudioLifecycle();
        if (!running()) co_return;
        // Suspension skips the reading but keeps the loop alive, so following picks up by itself
        // when the suspension ends.
        if (self->m_externalAudioSuspended) {
            co_await sleep(kFollowingIntervalSeconds);
            continue;
        }
        // Remembered from before the read and compared after it, because the connection can change
        // while the coroutine is suspended.
        const QUuid externalGeneration = self->m_externalGeneration;
        const auto read = self->m_readMediaOwner;
        const auto reading = co_await read();
        if (!running()) co_return;
        self->updateAudioLifecycle();
        if (!running()) co_return;
        // A reading that raced with a start, stop or failure describes a connection that is gone.
        if (self->m_externalGeneration == externalGeneration && !self->m_externalAudioSuspended)
            self->handleMediaObservation(reading);
        co_await sleep(kFollowingIntervalSeconds);
    }
}

void AudioController::handleMediaObservation(const std::optional<handoff::MediaSourceObservation>& observation) {
    if (!m_automaticSourceEnabled || !m_assistanceEnabled || m_externalAudioSuspended) return;
    if (m_externalReleaseBlocked) {
        showReleaseBlocked();
        return;
    }
    const std::string owner = observation ? observation->owner() : std::string();
    // This confirmation is separate from the usability test below: it needs no source list, so an
    // owner can be confirmed by a reading that cannot support a take-over. Fallback identifiers do
    // not count as confirmed.
    if (observation && observation->available && !observation->bundleIdentifier.empty() && !owner.empty() &&
        !owner.starts_with("FallbackIdentifier-"))
        m_latestConfirmedMediaOwner = owner;
    else
        m_latestConfirmedMediaOwner.reset();

    if (!observation || !observation->available || !observation->sources || owner.empty()) {
        m_lastMediaEvidence = kUnknownEvidence;
        m_automaticPolicy = {};
        ++m_unknownMediaReads;
        setAutomaticSourceStatus(kUnusableReadingText);
        // Equality makes the stop happen once in a run of bad readings: the first four change the
        // status, the fifth stops the session, and later ones merely count until a usable reading
        // resets the number. An existing failure text is kept.
        if (m_unknownMediaReads == kUnusableReadingsBeforeStop) {
            publish(m_currentMediaOwner, QString(), &AudioController::currentMediaOwnerChanged);
            stopExternalSession(true);
        }
        return;
    }

    m_unknownMediaReads = 0;
    const auto& sources = *observation->sources;
    const auto active = std::count_if(sources.begin(), sources.end(), [&](const auto& process) {
        return process.runningOutput && (process.ownerBundleIdentifier == owner || process.bundleIdentifier == owner);
    });
    m_lastMediaEvidence = "owner=" + owner + " activeSources=" + std::to_string(active);
    publish(m_currentMediaOwner, QString::fromStdString(owner), &AudioController::currentMediaOwnerChanged);

    // With A selected, a first reading of B counts 1 and a second counts 2, which stops A and
    // clears the selection. A reading of A in between forgets B, and a reading of C starts again
    // at 1.
    if (!m_selectedAutomaticOwner || *m_selectedAutomaticOwner == owner) {
        m_otherMediaOwner.reset();
        m_otherMediaOwnerReads = 0;
    } else if (m_otherMediaOwner == owner) {
        if (++m_otherMediaOwnerReads >= kOwnerChangeReadings) {
            if (!stopExternalSession(false)) return;
            m_selectedAutomaticOwner.reset();
        }
    } else {
        m_otherMediaOwner = owner;
        m_otherMediaOwnerReads = 1;
    }

    const auto decision = m_automaticPolicy.decide(*observation, {m_excludedMediaApps.begin(), m_excludedMediaApps.end()});
    if (decision.kind == handoff::AutoSourcePolicy::Decision::Kind::waiting || !decision.process) {
        setAutomaticSourceStatus(decision.waitingText);
        return;
    }
    const auto& process = *decision.process;
    // The pid and start time must agree. The bundle identifier is compared just when the source
    // has one, so a source listed without it can still match.
    const auto sameProcess = [&](const sound::Source& source) {
        return source.pid == process.pid && source.startTime == process.startTime &&
               (!source.bundleIdentifier || *source.bundleIdentifier == process.bundleIdentifier);
    };
    if (m_externalSource && sameProcess(*m_externalSource)) {
        m_selectedAutomaticOwner = owner;
        // During a reconnection the waiting text set by that loop is left in place.
        if (m_externalReconnectTask == 0 && m_externalSession)
            refreshExternalStatus(*m_externalSession, *m_externalSource, true);
        return;
    }
    if (m_externalStarting && sameProcess(m_externalStarting->source)) {
        m_selectedAutomaticOwner = owner;
        return;  // its start is under way; the answer installs it
    }
    const std::string key = recoveryKey(process.pid, process.startTime);
    // Asked before the sources are listed and the current session stopped, so a process held back
    // after failures does not cost the running session.
    if (!m_automaticRecovery.canAttempt(key, clockNow())) {
        setAutomaticSourceStatus(m_automaticRecovery.failures > handoff::AutomaticAudioRecovery::kMaximumRetriedFailures
                                     ? kRecoveryPausedText
                                     : kRecoveryWaitingText);
        return;
    }
    std::vector<sound::Source> listed;
    try {
        listed = m_deps.listExternalSources();
    } catch (...) {
    }
    const auto found = std::find_if(listed.begin(), listed.end(), sameProcess);
    if (found == listed.end()) {
        m_automaticPolicy = {};
        setAutomaticSourceStatus(kSourceChangedText);
        return;
    }
    // Reached when the start time or bundle identifier did not match although id and pid do. The
    // connection is kept and refreshed instead of being torn down and taken again.
    if (m_externalSource && m_externalSource->id == found->id && m_externalSource->pid == process.pid) {
        m_selectedAutomaticOwner = owner;
        if (m_externalSession) refreshExternalStatus(*m_externalSession, *found, true);
        return;
    }
    // The old session must go before the new one starts, and an unconfirmed release ends the
    // attempt here. The start's result arrives later through the connection status.
    if (!stopExternalSession(false)) return;
    m_selectedAutomaticOwner = owner;
    startExternalSession(*found);
}

void AudioController::invalidateMediaReader() {
    if (m_automaticMediaReader) m_automaticMediaReader->invalidate();
}

// Leaves the selected owner and the recorded failures alone, so this neither releases a selection
// nor lifts a pause in retries.
void AudioController::resetFollowingCounters() {
    m_automaticPolicy = {};
    m_unknownMediaReads = 0;
    m_otherMediaOwner.reset();
    m_otherMediaOwnerReads = 0;
}

}  // namespace quorvin::controller
