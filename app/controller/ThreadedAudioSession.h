#pragma once
// A sound session used from the main thread that lives on the external session thread: every call
// runs there (the caller waits), and the session's reports (failure, measurement, route change) come
// back to the main thread as queued calls. The presentation factory runs on the main thread, since it
// reads and stores the controller's state.
#include "app/controller/ExternalSessionThread.h"
#include "app/sound/LabAudioSession.h"

#include <memory>

namespace quorvin::controller {

class ThreadedAudioSession final : public sound::LabAudioSession {
public:
    using Make = std::function<std::shared_ptr<sound::LabAudioSession>()>;
    // The session is made on the session thread.
    ThreadedAudioSession(std::shared_ptr<ExternalSessionThread> thread, const Make& make);
    ~ThreadedAudioSession() override;  // the session is destroyed on its thread

    nlohmann::json routeTiming() const override;
    std::string lastMeasurement() const override;
    std::string formatSummary() const override;
    std::optional<sound::AudioBindingDiagnosticRequest> bindingDiagnosticRequest() const override;
    bool hasVerifiedAudio() const override;
    std::optional<sound::AudioAdmissionPolicy::SignalCounters> rawSignalCounters() const override;
    bool lastStopConfirmed() const override;
    void start(const sound::Source& source, bool enabled, std::optional<platform::audio::ObjectId> output) override;
    void stop() override;

private:
    template <typename T>
    T read(T (sound::LabAudioSession::*getter)() const) const {
        T value{};
        m_thread->call([&] { value = (m_session.get()->*getter)(); });
        return value;
    }
    std::shared_ptr<ExternalSessionThread> m_thread;
    std::shared_ptr<sound::LabAudioSession> m_session;  // touched on the session thread only
};

}  // namespace quorvin::controller
