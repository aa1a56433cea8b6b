#pragma once
// A sound session used from the main thread that lives on the external session thread. The main
// thread never waits for it: a start or a stop is asked for and answered later, in the order asked;
// the getters read what the session thread last published (after each start, stop and report); the
// session's reports (failure, measurement, route change) come back to the main thread as queued
// calls. The presentation factory runs on the main thread, since it reads and stores the
// controller's state.
#include "app/controller/ExternalSessionThread.h"
#include "app/sound/LabAudioSession.h"

#include <memory>

namespace quorvin::controller {

class ThreadedAudioSession final : public sound::LabAudioSession {
public:
    using Make = std::function<std::shared_ptr<sound::LabAudioSession>()>;
    // The session is made on the session thread.
    ThreadedAudioSession(std::shared_ptr<ExternalSessionThread> thread, Make make);
    ~ThreadedAudioSession() override;  // the session is destroyed on its thread, after what was asked of it

    nlohmann::json routeTiming() const override;
    std::string lastMeasurement() const override;
    std::string formatSummary() const override;
    std::optional<sound::AudioBindingDiagnosticRequest> bindingDiagnosticRequest() const override;
    bool hasVerifiedAudio() const override;
    std::optional<sound::AudioAdmissionPolicy::SignalCounters> rawSignalCounters() const override;
    bool lastStopConfirmed() const override;
    // Asks without waiting for the answer; a start that fails then reports it as a failure.
    void start(const sound::Source& source, bool enabled, std::optional<platform::audio::ObjectId> output) override;
    void stop() override;
    void requestStart(const sound::Source& source, bool enabled, std::optional<platform::audio::ObjectId> output,
                      StartAnswer answer) override;
    void requestStop(std::function<void()> answer) override;

private:
    struct Shared;
    std::shared_ptr<ExternalSessionThread> m_thread;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace quorvin::controller
