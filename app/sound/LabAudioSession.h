#pragma once
// One way of taking over the selected media application's sound, behind one interface, so that the
// central controller and the sessions that wrap other sessions never depend on how the sound is
// captured. All members are used on the main thread; reports and answers come on the main thread.

#include "app/platform/audio/AudioTypes.h"
#include "app/sound/AudioAdmissionBinding.h"
#include "app/sound/AudioAdmissionPolicy.h"
#include "app/sound/AudioBindingDiagnosticRequest.h"
#include "app/sound/AudioBufferPresentation.h"
#include "app/sound/AudioCallbackResources.h"
#include "app/sound/Source.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvin::sound {

inline constexpr const char* kReleaseUnconfirmedRefusal = "系统释放未确认，暂不重新接入";
// A measurement (the value) followed by the note that the system has not confirmed its release.
inline constexpr const char* kReleaseUnconfirmedNote = "%@\n系统释放未确认；回调资源保留至系统释放回调，不读取未退出的 DSP 状态";
inline constexpr const char* kStopConfirmedWord = "已解除接管";
inline constexpr const char* kStopUnconfirmedWord = "已停止处理；系统释放未确认";

class LabAudioSession : public std::enable_shared_from_this<LabAudioSession> {
public:
    // Factory of the processing stage: (I/O buffer frames, output rate); a thrown error aborts start.
    using PresentationFactory = std::function<std::shared_ptr<AudioBufferPresentation>(std::uint32_t, double)>;
    // Observation hook on buffers; never set in this system, skipped when absent.
    using PulseProbe = std::function<void(AudioBufferList, const AudioTimeStamp&, double)>;

    virtual ~LabAudioSession() = default;

    // Set by the owner before start; a session keeps them for its life.
    PresentationFactory makePresentation;
    std::function<void(const std::string&)> onFailure;
    std::function<void()> onRouteChange;
    std::function<void(const std::string&)> onMeasurement;
    PulseProbe probeInput;
    PulseProbe probeOutput;

    virtual nlohmann::json routeTiming() const = 0;
    virtual std::string lastMeasurement() const = 0;
    virtual std::string formatSummary() const = 0;
    virtual std::optional<AudioBindingDiagnosticRequest> bindingDiagnosticRequest() const = 0;
    virtual bool hasVerifiedAudio() const = 0;
    virtual std::optional<AudioAdmissionPolicy::SignalCounters> rawSignalCounters() const = 0;
    virtual bool lastStopConfirmed() const = 0;

    // Connects to the source; `enabled` is the initial processing switch, `output` the device to
    // play on (the default output when absent). Throws LabError.
    virtual void start(const Source& source, bool enabled, std::optional<platform::audio::ObjectId> output) = 0;
    // Disconnects; never throws; safe when stopped.
    virtual void stop() = 0;

    // The start's error, null when the session runs.
    using StartAnswer = std::function<void(std::exception_ptr)>;
    // Asks for a start and answers with its outcome. A session that starts in place answers before
    // this returns; one that lives on a thread of its own answers later, in the order it was asked.
    virtual void requestStart(const Source& source, bool enabled, std::optional<platform::audio::ObjectId> output,
                              StartAnswer answer);
    // Asks for a stop; the answer comes once it ended, when `lastStopConfirmed` tells how it went.
    virtual void requestStop(std::function<void()> answer);
};

// A session that can first observe the source without muting it and is then promoted.
class AudioAdmissionSession : public LabAudioSession {
public:
    bool observesOriginalAudio = false;
    bool requiresAdmissionValidation = false;
    virtual std::optional<AudioAdmissionBinding> admissionBinding() const = 0;
    virtual std::optional<double> connectionStartedAt() const = 0;
    virtual std::optional<AudioAdmissionPolicy::Sample> finalAdmissionSample() const = 0;
    virtual std::shared_ptr<AudioCallbackResources> callbackResources() const = 0;
};

// Calls a report callback through a copy, so that the callback may replace or clear the member it
// came from (a session that stops or is retired from inside its own report).
template <typename Callback, typename... Args>
void notify(const Callback& callback, Args&&... args) {
    if (auto copy = callback) copy(std::forward<Args>(args)...);
}

// The sample of an admission session as its owners read it: the live one while its mailbox is not
// released, else the one kept at its last confirmed stop.
std::optional<AudioAdmissionPolicy::Sample> currentAdmissionSample(const AudioAdmissionSession& session);

}  // namespace quorvin::sound
