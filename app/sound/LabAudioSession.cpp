#include "app/sound/LabAudioSession.h"

namespace quorvin::sound {

std::optional<AudioAdmissionPolicy::Sample> currentAdmissionSample(const AudioAdmissionSession& session) {
    if (const auto resources = session.callbackResources(); resources && !mailboxReleased(resources->mailbox()))
        return resources->admissionSample();
    return session.finalAdmissionSample();
}

}  // namespace quorvin::sound
