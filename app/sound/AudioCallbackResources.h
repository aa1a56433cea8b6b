#pragma once
// What the real-time blocks of one connection share with the main thread, and the means to know
// when the audio system has really let go of a block:
// - AudioCallbackResources owns one mailbox and, for the split path, one ring; every block holds it
//   strongly, so they are freed only when the last block that uses them is gone;
// - guarded() wraps a block body so that it outputs silence once the mailbox says released;
// - AudioCallbackRegistration registers a block so that a release witness can tell, through a weak
//   reference, that the system destroyed its copy of the block.

#include "app/platform/audio/AudioSystem.h"
#include "app/sound/AudioAdmissionPolicy.h"
#include "app/sound/AudioTimeStamp.h"
#include "app/platform/audio/ring/CallbackMailbox.h"
#include "app/platform/audio/ring/StereoRing.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace quorvin::sound {

inline constexpr const char* kNoLockFreeChannel = "无法建立无锁控制通道";

// A block body in the sound subsystem's terms: now, input list, input time, output list, output
// time. An empty list stands for a missing one.
using IOBody = std::function<void(const AudioTimeStamp& now, AudioBufferList input, const AudioTimeStamp& inputTime,
                                  AudioBufferList output, const AudioTimeStamp& outputTime)>;

class AudioCallbackResources {
public:
    // Throws LabError "无法建立无锁控制通道" when the mailbox cannot be had.
    static std::shared_ptr<AudioCallbackResources> create();
    ~AudioCallbackResources();
    AudioCallbackResources(const AudioCallbackResources&) = delete;
    AudioCallbackResources& operator=(const AudioCallbackResources&) = delete;

    // Adds the ring of the split path; false when it cannot be had.
    bool addRing(std::uint32_t capacityFrames);

    CallbackMailbox* mailbox() const { return m_mailbox; }
    StereoRing* ring() const { return m_ring; }

    // A block that runs the body until the mailbox is marked released, and silence from then on.
    // The block holds these resources and the body strongly.
    static platform::audio::IOBlock guarded(std::shared_ptr<AudioCallbackResources> resources, IOBody body);

    // The admission counters of this connection, read from the mailbox (main thread).
    AudioAdmissionPolicy::Sample admissionSample() const;

private:
    AudioCallbackResources() = default;
    CallbackMailbox* m_mailbox = nullptr;
    StereoRing* m_ring = nullptr;
};

// Exists only to be owned by a block's captured context: its death proves the context was released.
class AudioCallbackLease {};

class AudioCallbackReleaseWitness {
public:
    AudioCallbackReleaseWitness() = default;
    explicit AudioCallbackReleaseWitness(std::weak_ptr<AudioCallbackLease> lease) : m_lease(std::move(lease)) {}
    bool blockReleased() const { return m_lease.expired(); }

private:
    std::weak_ptr<AudioCallbackLease> m_lease;
};

struct AudioCallbackRegistration {
    platform::audio::ObjectId device = 0;
    std::optional<platform::audio::IOProcId> callback;
    std::int32_t status = 0;
    AudioCallbackReleaseWitness witness;

    // The create call: the device and a block; answers the procedure id or a status.
    using Create = std::function<platform::audio::Read<platform::audio::IOProcId>(platform::audio::ObjectId,
                                                                                   platform::audio::IOBlock)>;
    static AudioCallbackRegistration registerBlock(platform::audio::ObjectId device,
                                                   std::shared_ptr<AudioCallbackResources> resources, Create create,
                                                   IOBody body);

    // Whether this registration is the one of the procedure being destroyed on the device.
    bool matches(platform::audio::IOProcId procedure, platform::audio::ObjectId stoppedDevice) const {
        return status == 0 && callback && *callback == procedure && device == stoppedDevice;
    }
};

// "Stop=<s> DestroyIOProc=<d>", followed by "（回调退出未确认）" when either is not 0 (the callback may
// not have exited); a text of the tables, read in the interface's language where it is shown.
std::string stopStatusText(std::int32_t stopStatus, std::int32_t destroyStatus);

// The platform's buffer list seen as the sound subsystem's list: a view of the same buffers, so
// neither the samples nor the buffer descriptions are copied. A missing list is an empty view.
AudioBufferList bufferView(const platform::audio::AudioBufferList* list) noexcept;

}  // namespace quorvin::sound
