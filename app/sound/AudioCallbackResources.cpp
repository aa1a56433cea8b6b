/*
 * Builds the state a connection's audio blocks share, wraps each block body between two release
 * checks, and registers the wrapped block with a lease whose death can be observed. A connection
 * creates the resources, adds a ring if it needs one, then registers its blocks; the wrapper keeps
 * the resources alive for as long as a copy of the block exists. The mailbox links the two sides:
 * it tells the wrapper to fall silent and supplies the counters for the admission sample.
 */
#include "app/sound/AudioCallbackResources.h"

#include "app/language/Localize.h"
#include "app/sound/LabError.h"

namespace quorvin::sound {

std::shared_ptr<AudioCallbackResources> AudioCallbackResources::create() {
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<AudioCallbackResources> resources(new AudioCallbackResources());
    resources->m_mailbox = mailboxCreate();
    if (!resources->m_mailbox) throw LabError(kNoLockFreeChannel);
    return resources;
}

// Both pointers are handed on unchecked; the ring is null on a connection that never added one.
AudioCallbackResources::~AudioCallbackResources() {
    destroyStereoRing(m_ring);
    mailboxDestroy(m_mailbox);
}

// Overwrites the pointer without destroying an earlier ring, so call it once per object.
bool AudioCallbackResources::addRing(std::uint32_t capacityFrames) {
    m_ring = createStereoRing(capacityFrames);
    return m_ring != nullptr;
}

// The count is capped at kMaxBuffers whatever the list claims. The view owns nothing and must not
// outlive the list.
AudioBufferList bufferView(const platform::audio::AudioBufferList* list) noexcept {
    if (!list) return {};
    const std::uint32_t count = std::min<std::uint32_t>(list->numberBuffers, platform::audio::kMaxBuffers);
    // The callbacks only read an input list's descriptions; the view is not const because the
    // sound code speaks of one list type for input and output.
    return AudioBufferList(const_cast<AudioBuffer*>(list->buffers), count);
}

platform::audio::IOBlock AudioCallbackResources::guarded(std::shared_ptr<AudioCallbackResources> resources, IOBody body) {
    return [resources = std::move(resources), body = std::move(body)](
               const platform::audio::AudioTimeStamp& now, const platform::audio::AudioBufferList* input,
               const platform::audio::AudioTimeStamp* inputTime, platform::audio::AudioBufferList* output,
               const platform::audio::AudioTimeStamp* outputTime) {
        const AudioBufferList out = bufferView(output);
        // Once released, the body is not entered at all, but the output must still be filled, or
        // the device would get whatever the buffers held.
        if (mailboxReleased(resources->mailbox())) {
            silenceBuffers(out);
            return;
        }
        const AudioBufferList in = bufferView(input);
        const AudioTimeStamp nowStamp{now.hostTime, now.flags};
        const AudioTimeStamp inStamp = inputTime ? AudioTimeStamp{inputTime->hostTime, inputTime->flags} : AudioTimeStamp{};
        const AudioTimeStamp outStamp = outputTime ? AudioTimeStamp{outputTime->hostTime, outputTime->flags} : AudioTimeStamp{};
        body(nowStamp, in, inStamp, out, outStamp);
        // The release can be marked while the body is running, so what it has just written is
        // silenced too.
        if (mailboxReleased(resources->mailbox())) silenceBuffers(out);
    };
}

// Stages 0 and 1 are passed on as counters, while stage 2 only feeds the failure flag: a single
// invalid block or non-finite sample there is enough. The ring is consulted only if there is one.
AudioAdmissionPolicy::Sample AudioCallbackResources::admissionSample() const {
    AudioAdmissionPolicy::Sample sample;
    sample.raw = signalCounters(mailboxStageSnapshot(m_mailbox, 0));
    sample.pre = signalCounters(mailboxStageSnapshot(m_mailbox, 1));
    const auto render = mailboxRenderSnapshot(m_mailbox);
    sample.outputFrames = render.frames;
    const auto post = mailboxStageSnapshot(m_mailbox, 2);
    sample.processingFailed = render.failed || (m_ring && stereoRingFaulted(m_ring)) || post.invalidBlocks > 0 ||
                              post.nonFiniteSamples > 0;
    return sample;
}

AudioCallbackRegistration AudioCallbackRegistration::registerBlock(platform::audio::ObjectId device,
                                                                   std::shared_ptr<AudioCallbackResources> resources,
                                                                   Create create, IOBody body) {
    auto lease = std::make_shared<AudioCallbackLease>();
    AudioCallbackRegistration registration;
    registration.device = device;
    // The witness holds the lease weakly, so it must be made while the local pointer still keeps
    // the lease alive.
    registration.witness = AudioCallbackReleaseWitness(lease);
    auto guardedBody = AudioCallbackResources::guarded(std::move(resources), std::move(body));
    // The context owns the lease; once the system drops its copy of the block, the lease dies.
    platform::audio::IOBlock context = [lease, guardedBody = std::move(guardedBody)](
                                           const platform::audio::AudioTimeStamp& now,
                                           const platform::audio::AudioBufferList* input,
                                           const platform::audio::AudioTimeStamp* inputTime,
                                           platform::audio::AudioBufferList* output,
                                           const platform::audio::AudioTimeStamp* outputTime) {
        guardedBody(now, input, inputTime, output, outputTime);
    };
    // Leaves the block's context as the lease's only owner. If the create call fails and keeps no
    // copy of the block, the witness already reports it released on return.
    lease.reset();
    const auto created = create(device, std::move(context));
    registration.status = created.status;
    // On failure the callback stays empty and the status is kept, so matches() is false for this
    // registration.
    if (created.ok()) registration.callback = created.value;
    return registration;
}

// Statuses 0 and 0 give "Stop=0 DestroyIOProc=0"; a nonzero value in either place selects the
// longer text.
std::string stopStatusText(std::int32_t stopStatus, std::int32_t destroyStatus) {
    const std::string stop = std::to_string(stopStatus);
    const std::string destroy = std::to_string(destroyStatus);
    if (stopStatus == 0 && destroyStatus == 0) return language::composeText("Stop=%lld DestroyIOProc=%lld", {stop, destroy});
    return language::composeText("Stop=%lld DestroyIOProc=%lld（回调退出未确认）", {stop, destroy});
}

}  // namespace quorvin::sound
