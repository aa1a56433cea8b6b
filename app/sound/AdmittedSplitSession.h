#pragma once
// A split connection that never takes a media application's sound over on trust: it first observes
// the sound without muting it, reconnects in full mode only once fresh audio was heard, and counts
// as verified only once audio flows through every stage to the output; whatever cannot be proven is
// stopped and the application's own sound given back. Each reconnection is a new generation, and
// every report of an older one is ignored. Main thread only.

#include "app/sound/AudioAdmissionPolicy.h"
#include "app/sound/LabAudioSession.h"
#include "app/sound/SessionEnvironment.h"

namespace quorvin::sound {

class AdmittedSplitSession final : public LabAudioSession {
public:
    explicit AdmittedSplitSession(SessionEnvironment environment = SessionEnvironment::production());
    ~AdmittedSplitSession() override;

    std::function<std::shared_ptr<AudioAdmissionSession>()> makeSplitSession;
    std::function<Source(const AudioAdmissionBinding&)> validateBinding;
    AudioAdmissionPolicy::Configuration configuration;

    nlohmann::json routeTiming() const override;
    std::string lastMeasurement() const override { return m_lastMeasurement; }
    std::string formatSummary() const override;
    std::optional<AudioBindingDiagnosticRequest> bindingDiagnosticRequest() const override;
    bool hasVerifiedAudio() const override { return m_hasVerifiedAudio; }
    std::optional<AudioAdmissionPolicy::SignalCounters> rawSignalCounters() const override;
    bool lastStopConfirmed() const override { return m_lastStopConfirmed; }
    void start(const Source& source, bool enabled, std::optional<platform::audio::ObjectId> output) override;
    void stop() override;

    // The current split connection (for diagnostics and tests).
    std::shared_ptr<AudioAdmissionSession> currentConnection() const { return m_session; }
    const std::optional<AudioAdmissionPolicy>& policy() const { return m_policy; }

private:
    struct Event {
        enum class Kind { failed, routeChanged } kind;
        std::string text;
    };
    struct AdmissionError;

    void connect(const Source& source, bool observe, std::optional<AudioAdmissionPolicy::Action> action,
                 const std::string& lifecycle);
    bool isCurrent(const std::string& lifecycle, const std::string& generation,
                   const std::shared_ptr<AudioAdmissionSession>& split) const;
    void installForwarders(const std::shared_ptr<AudioAdmissionSession>& split, const std::string& lifecycle,
                           const std::string& generation);
    void poll();
    void reconnect(AudioAdmissionPolicy::Action action);
    void retire();
    void endWith(const Event& event);
    void publishMeasurement(const std::optional<std::string>& detail = std::nullopt);
    // The state alone ("声音处理已就绪") and the format that follows it with the split connection's
    // summary ("声音处理已就绪 · %@").
    struct StatusTexts {
        const char* alone;
        const char* withSummary;
    };
    StatusTexts statusTexts() const;
    std::string statusText() const { return statusTexts().alone; }
    std::string phaseWord() const;
    void startPollTimer();

    SessionEnvironment m_env;
    bool m_lastStopConfirmed = true;
    bool m_hasVerifiedAudio = false;
    std::string m_lastMeasurement = "等待音源，保留原声。";
    std::shared_ptr<AudioAdmissionSession> m_session;
    std::shared_ptr<AudioAdmissionSession> m_retired;  // the last retired connection, read after retiring
    std::optional<AudioAdmissionBinding> m_binding;
    std::optional<Source> m_source;
    std::optional<AudioAdmissionPolicy> m_policy;
    std::unique_ptr<SessionTimer> m_timer;
    std::string m_lifecycle;
    std::string m_generation;
    bool m_changingConnection = false;
    std::optional<Event> m_deferredEvent;
    std::optional<std::pair<std::string, bool>> m_lastRetirement;
    bool m_cognitive = false;
    std::optional<platform::audio::ObjectId> m_outputOverride;
};

}  // namespace quorvin::sound
