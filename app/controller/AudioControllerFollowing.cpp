// Media-source following: the 1-second loop that confirms the system's media owner and decides
// whose sound the external session takes over.
#include "app/controller/AudioController.h"

#include "app/handoff/PersistentNowPlayingScout.h"
#include "app/platform/PreferenceStore.h"

namespace quorvin::controller {

void AudioController::setAutomaticSourceEnabled(bool enabled) {
    // The following loop is not running yet; the switch and its preference are kept.
    publish(m_automaticSourceEnabled, enabled, &AudioController::automaticSourceEnabledChanged);
    if (enabled && m_persistSourcePreference && m_firstUseDefaults) {
        m_firstUseDefaults->setBool("automaticMediaSourceEnabled", true);
    }
}

void AudioController::handleMediaObservation(const std::optional<handoff::MediaSourceObservation>& observation) {
    (void)observation;
}

void AudioController::invalidateMediaReader() {
    if (m_automaticMediaReader) m_automaticMediaReader->invalidate();
}

void AudioController::resetFollowingCounters() {
    m_automaticPolicy = {};
    m_unknownMediaReads = 0;
    m_otherMediaOwner.reset();
    m_otherMediaOwnerReads = 0;
}

}  // namespace quorvin::controller
