#include "app/controller/ThreadedAudioSession.h"

#include "app/sound/LabError.h"

#include <exception>

namespace quorvin::controller {

ThreadedAudioSession::ThreadedAudioSession(std::shared_ptr<ExternalSessionThread> thread, const Make& make)
    : m_thread(std::move(thread)) {
    m_thread->call([&] { m_session = make(); });
}

ThreadedAudioSession::~ThreadedAudioSession() {
    m_thread->call([&] { m_session.reset(); });
}

nlohmann::json ThreadedAudioSession::routeTiming() const { return read(&sound::LabAudioSession::routeTiming); }
std::string ThreadedAudioSession::lastMeasurement() const { return read(&sound::LabAudioSession::lastMeasurement); }
std::string ThreadedAudioSession::formatSummary() const { return read(&sound::LabAudioSession::formatSummary); }
std::optional<sound::AudioBindingDiagnosticRequest> ThreadedAudioSession::bindingDiagnosticRequest() const {
    return read(&sound::LabAudioSession::bindingDiagnosticRequest);
}
bool ThreadedAudioSession::hasVerifiedAudio() const { return read(&sound::LabAudioSession::hasVerifiedAudio); }
std::optional<sound::AudioAdmissionPolicy::SignalCounters> ThreadedAudioSession::rawSignalCounters() const {
    return read(&sound::LabAudioSession::rawSignalCounters);
}
bool ThreadedAudioSession::lastStopConfirmed() const { return read(&sound::LabAudioSession::lastStopConfirmed); }

void ThreadedAudioSession::start(const sound::Source& source, bool enabled, std::optional<platform::audio::ObjectId> output) {
    // The reports hop to the main thread; they hold this wrapper weakly and read its callbacks there,
    // where the owner set them.
    const std::weak_ptr<LabAudioSession> weakSelf = weak_from_this();
    const auto thread = m_thread;
    std::exception_ptr failure;
    m_thread->call([&] {
        m_session->onFailure = [weakSelf, thread](const std::string& text) {
            thread->postMain([weakSelf, text] {
                if (const auto self = weakSelf.lock()) sound::notify(self->onFailure, text);
            });
        };
        m_session->onMeasurement = [weakSelf, thread](const std::string& text) {
            thread->postMain([weakSelf, text] {
                if (const auto self = weakSelf.lock()) sound::notify(self->onMeasurement, text);
            });
        };
        m_session->onRouteChange = [weakSelf, thread] {
            thread->postMain([weakSelf] {
                if (const auto self = weakSelf.lock()) sound::notify(self->onRouteChange);
            });
        };
        if (makePresentation) {
            m_session->makePresentation = [weakSelf, thread](std::uint32_t frames, double rate) {
                std::shared_ptr<sound::AudioBufferPresentation> presentation;
                std::exception_ptr error;
                thread->callMain([&] {
                    const auto self = weakSelf.lock();
                    try {
                        if (!self || !self->makePresentation) throw sound::LabError("接入已取消");
                        presentation = self->makePresentation(frames, rate);
                    } catch (...) {
                        error = std::current_exception();
                    }
                });
                if (error) std::rethrow_exception(error);
                return presentation;
            };
        }
        try {
            m_session->start(source, enabled, output);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
}

void ThreadedAudioSession::stop() {
    m_thread->call([&] { m_session->stop(); });
}

}  // namespace quorvin::controller
