#pragma once
// The external sound session of the central controller: a primary session (by default adaptive)
// supervised every 0.25 s. When the primary keeps delivering blocks that are all silent, an
// observation-only witness connection listens to the same source; if the witness hears it while the
// primary stays silent, the primary has lost the sound, and the application's sound is given back.

#include "app/sound/AudioContinuityPolicy.h"
#include "app/sound/LabAudioSession.h"
#include "app/sound/SessionEnvironment.h"

namespace quorvin::sound {

class WitnessedAudioSession final : public LabAudioSession {
public:
    static constexpr double kWitnessRunSeconds = 2.0;
    static constexpr double kWitnessSpacingSeconds = 5.0;
    static constexpr double kAfterWitnessFailureSeconds = 30.0;
    static constexpr double kAfterWitnessRouteChangeSeconds = 2.0;

    explicit WitnessedAudioSession(SessionEnvironment environment = SessionEnvironment::production());
    ~WitnessedAudioSession() override;

    std::function<std::shared_ptr<LabAudioSession>()> makePrimary;
    std::function<std::shared_ptr<AudioAdmissionSession>()> makeWitness;
    std::function<AudioAdmissionBinding(const AudioBindingDiagnosticRequest&, const Source&)> validate;

    nlohmann::json routeTiming() const override;
    std::string lastMeasurement() const override { return m_lastMeasurement; }
    std::string formatSummary() const override;
    std::optional<AudioBindingDiagnosticRequest> bindingDiagnosticRequest() const override;
    bool hasVerifiedAudio() const override { return m_source && m_primary && m_primary->hasVerifiedAudio(); }
    std::optional<AudioAdmissionPolicy::SignalCounters> rawSignalCounters() const override;
    bool lastStopConfirmed() const override { return m_lastStopConfirmed; }
    void start(const Source& source, bool enabled, std::optional<platform::audio::ObjectId> output) override;
    void stop() override;

    std::shared_ptr<LabAudioSession> primary() const { return m_primary; }
    std::shared_ptr<AudioAdmissionSession> witness() const { return m_witness; }
    const AudioContinuityPolicy& continuity() const { return m_policy; }

private:
    struct Event {
        bool route = false;
        std::string text;
    };
    void poll();
    bool stopWitness();
    void clearPolicy(double now);
    void startWitness(const AudioBindingDiagnosticRequest& request, const AudioAdmissionPolicy::SignalCounters& primary,
                      double now);
    void confirmLoss(const std::optional<AudioAdmissionPolicy::SignalCounters>& witnessAtMismatch,
                     const AudioAdmissionPolicy::SignalCounters& primary, const AudioBindingDiagnosticRequest& request);
    void giveUp(const std::string& text);
    void afterWitnessEnded(double delaySeconds);

    SessionEnvironment m_env;
    bool m_lastStopConfirmed = true;
    std::string m_lastMeasurement = "尚未连接";
    std::shared_ptr<LabAudioSession> m_primary;
    std::shared_ptr<AudioAdmissionSession> m_witness;
    std::shared_ptr<AudioAdmissionSession> m_stoppedWitness;  // kept while it may still be on the stack
    std::optional<Source> m_source;
    std::optional<AudioAdmissionBinding> m_binding;
    std::optional<std::string> m_primaryTap;
    AudioContinuityPolicy m_policy;
    std::unique_ptr<SessionTimer> m_timer;
    std::string m_lifecycle;
    bool m_starting = false;
    std::optional<Event> m_pending;
    // The last continuity witness: whether its release was confirmed, and its measurement.
    std::optional<bool> m_witnessReleased;
    std::string m_witnessMeasurement;
    std::string withWitness(const std::string& measurement) const;
    std::optional<AudioAdmissionPolicy::Sample> m_finalWitnessSample;
};

}  // namespace quorvin::sound
