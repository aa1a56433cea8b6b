#pragma once
// The sound session for an output device built into the machine: a tap that mutes the source while
// it is read, a private aggregate device whose clock master and only sub-device is the real output,
// and one I/O procedure that carries the tapped sound through the rate bridge, the recede processor
// and the presentation straight into the real output. Supervised every 0.25 s on the main thread.

#include "app/sound/LabAudioSession.h"
#include "app/sound/Processor.h"
#include "app/sound/RateBridge.h"
#include "app/sound/SessionEnvironment.h"

namespace quorvin::sound {

class TapSession final : public LabAudioSession {
public:
    static constexpr const char* kTapName = "Quorvin selected-source experiment";
    static constexpr const char* kAggregateName = "Quorvin Media Lab";
    static constexpr double kCallbackSilenceSeconds = 3.0;

    explicit TapSession(SessionEnvironment environment = SessionEnvironment::production());
    ~TapSession() override;

    bool driftCompensation = true;
    std::optional<std::uint32_t> requestedFrames;

    struct BufferRestore {
        platform::audio::ObjectId device = 0;
        std::uint32_t original = 0;
        std::uint32_t applied = 0;
    };

    nlohmann::json routeTiming() const override { return m_routeTiming; }
    std::string lastMeasurement() const override;
    std::string formatSummary() const override { return m_formatSummary; }
    std::optional<AudioBindingDiagnosticRequest> bindingDiagnosticRequest() const override { return m_request; }
    bool hasVerifiedAudio() const override { return true; }
    std::optional<AudioAdmissionPolicy::SignalCounters> rawSignalCounters() const override;
    bool lastStopConfirmed() const override { return m_lastStopConfirmed; }
    void start(const Source& source, bool enabled, std::optional<platform::audio::ObjectId> output) override;
    void stop() override;

private:
    struct Supervision;
    void connect(const Source& source, bool enabled, std::optional<platform::audio::ObjectId> output);
    void tick(Supervision& context);
    std::string measurementText() const;
    std::string stopWord() const { return m_lastStopConfirmed ? kStopConfirmedWord : kStopUnconfirmedWord; }

    SessionEnvironment m_env;
    std::optional<BufferRestore> m_bufferRestore;
    nlohmann::json m_routeTiming = nlohmann::json::object();
    std::string m_lastMeasurement = "尚未接收音频";
    std::string m_formatSummary;
    std::optional<AudioBindingDiagnosticRequest> m_request;
    platform::audio::ObjectId m_tap = 0;
    platform::audio::ObjectId m_device = 0;
    std::optional<platform::audio::IOProcId> m_callback;
    std::shared_ptr<Processor> m_processor;
    std::unique_ptr<SessionTimer> m_timer;
    std::shared_ptr<AudioCallbackResources> m_resources;
    bool m_lastStopConfirmed = true;
    std::shared_ptr<RateBridge> m_bridge;
};

}  // namespace quorvin::sound
