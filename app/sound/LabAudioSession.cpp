/*
 * Provides the request forms for sessions that work in place, running start or stop directly and
 * answering before returning, and selects which admission sample is current.
 */
#include "app/sound/LabAudioSession.h"

namespace quorvin::sound {

void LabAudioSession::requestStart(const Source& source, bool enabled, std::optional<platform::audio::ObjectId> output,
                                   StartAnswer answer) {
    std::exception_ptr failure;
    try {
        start(source, enabled, output);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    // Called outside the try block, so an exception thrown by the answer is not mistaken for a
    // failed start.
    if (answer) answer(failure);
}

void LabAudioSession::requestStop(std::function<void()> answer) {
    stop();
    if (answer) answer();
}

std::optional<AudioAdmissionPolicy::Sample> currentAdmissionSample(const AudioAdmissionSession& session) {
    // The local shared pointer keeps the resources alive while the sample is read.
    if (const auto resources = session.callbackResources(); resources && !mailboxReleased(resources->mailbox()))
        return resources->admissionSample();
    return session.finalAdmissionSample();
}

}  // namespace quorvin::sound
