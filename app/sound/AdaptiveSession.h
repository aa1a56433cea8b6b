#pragma once
// Picks the capture technique per output device at each start: a tap session on a built-in device,
// otherwise an admitted split session. The tap session asks for no buffer size: it processes inside
// the graph's own cycle, so a shorter cycle would save no latency of ours and would cost every other
// client of the device (the whole desktop runs in that cycle). Once any inner stop was not
// confirmed, it refuses every later start.

#include "app/sound/LabAudioSession.h"
#include "app/sound/SessionEnvironment.h"

namespace quorvin::sound {

class AdaptiveSession final : public LabAudioSession {
public:
    explicit AdaptiveSession(SessionEnvironment environment = SessionEnvironment::production());
    ~AdaptiveSession() override;

    std::function<std::shared_ptr<LabAudioSession>()> makeTapSession;       // built-in outputs
    std::function<std::shared_ptr<LabAudioSession>()> makeAdmittedSession;  // every other output

    nlohmann::json routeTiming() const override;
    std::string lastMeasurement() const override;
    std::string formatSummary() const override;
    std::optional<AudioBindingDiagnosticRequest> bindingDiagnosticRequest() const override;
    bool hasVerifiedAudio() const override;
    std::optional<AudioAdmissionPolicy::SignalCounters> rawSignalCounters() const override;
    bool lastStopConfirmed() const override { return m_lastStopConfirmed; }
    void start(const Source& source, bool enabled, std::optional<platform::audio::ObjectId> output) override;
    void stop() override;

    std::shared_ptr<LabAudioSession> innerSession() const { return m_session; }

private:
    SessionEnvironment m_env;
    std::shared_ptr<LabAudioSession> m_session;
    std::shared_ptr<LabAudioSession> m_replaced;  // kept until the next start, in case it is still reporting
    bool m_lastStopConfirmed = true;
};

}  // namespace quorvin::sound
