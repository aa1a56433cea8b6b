#pragma once
// The sound session for every output device that is not built in, and the one session that can be
// admitted step by step. It never changes the output device: a private aggregate that holds only
// the tap captures the source, a lock-free ring carries the frames to a second I/O procedure on the
// real output, which processes and plays them. In observation mode the source stays audible, only
// the tapped input is measured, and the binding is re-checked periodically.

#include "app/sound/LabAudioSession.h"
#include "app/sound/Processor.h"
#include "app/sound/SessionEnvironment.h"

namespace quorvin::sound {

class SplitSession final : public AudioAdmissionSession {
public:
    static constexpr const char* kTapName = "Quorvin split selected-source experiment";
    static constexpr const char* kCaptureName = "Quorvin isolated capture";
    static constexpr int kCaptureFormatReads = 10;
    static constexpr double kCaptureFormatRetrySeconds = 0.05;
    // PipeWire's longest cycle (its quantum limit); a graph whose max-quantum is raised runs it.
    static constexpr std::uint32_t kMaximumBlockFrames = 8192;
    static constexpr double kSilenceSeconds = 3.0;

    explicit SplitSession(SessionEnvironment environment = SessionEnvironment::production());
    ~SplitSession() override;

    bool waitsForCaptureFormat = true;
    double observationValidationInterval = 0.25;

    nlohmann::json routeTiming() const override { return m_routeTiming; }
    std::string lastMeasurement() const override;
    std::string formatSummary() const override { return m_formatSummary; }
    std::optional<AudioBindingDiagnosticRequest> bindingDiagnosticRequest() const override { return m_request; }
    bool hasVerifiedAudio() const override { return true; }
    std::optional<AudioAdmissionPolicy::SignalCounters> rawSignalCounters() const override;
    bool lastStopConfirmed() const override { return m_lastStopConfirmed; }
    void start(const Source& source, bool enabled, std::optional<platform::audio::ObjectId> output) override;
    void stop() override;

    std::optional<AudioAdmissionBinding> admissionBinding() const override { return m_admissionBinding; }
    std::optional<double> connectionStartedAt() const override { return m_connectionStartedAt; }
    std::optional<AudioAdmissionPolicy::Sample> finalAdmissionSample() const override { return m_finalAdmissionSample; }
    std::shared_ptr<AudioCallbackResources> callbackResources() const override { return m_resources; }

private:
    struct Supervision;
    struct Observation;
    void connect(const Source& source, bool enabled, std::optional<platform::audio::ObjectId> output);
    void startObservation(const AudioAdmissionBinding& binding, const std::string& tapUUID,
                          const platform::audio::StreamFormat& captureFormat, const std::string& routeText);
    void verifyStillBound(const AudioAdmissionBinding& binding, platform::audio::ObjectId expected);
    void supervise(Supervision& context);
    void observe(Observation& context);
    std::string measurementText() const;
    std::optional<platform::audio::StreamFormat> readFormat(platform::audio::ObjectId device, platform::audio::Scope scope);
    std::string stopWord() const { return m_lastStopConfirmed ? kStopConfirmedWord : kStopUnconfirmedWord; }

    SessionEnvironment m_env;
    nlohmann::json m_routeTiming = nlohmann::json::object();
    std::string m_lastMeasurement = "尚未接收音频";
    std::string m_formatSummary;
    std::optional<AudioBindingDiagnosticRequest> m_request;
    double m_observationLastValidation = 0;
    std::optional<AudioAdmissionBinding> m_admissionBinding;
    std::optional<double> m_connectionStartedAt;
    std::optional<AudioAdmissionPolicy::Sample> m_finalAdmissionSample;
    platform::audio::ObjectId m_tap = 0;
    platform::audio::ObjectId m_capture = 0;
    platform::audio::ObjectId m_output = 0;
    std::optional<platform::audio::IOProcId> m_captureCallback;
    std::optional<platform::audio::IOProcId> m_outputCallback;
    std::optional<AudioCallbackRegistration> m_outputRegistration;
    std::shared_ptr<AudioCallbackResources> m_resources;
    bool m_lastStopConfirmed = true;
    std::shared_ptr<Processor> m_dsp;
    std::unique_ptr<SessionTimer> m_timer;
};

}  // namespace quorvin::sound
