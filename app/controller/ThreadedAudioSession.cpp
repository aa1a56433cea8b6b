#include "app/controller/ThreadedAudioSession.h"

#include "app/sound/LabError.h"

#include <exception>
#include <mutex>

namespace quorvin::controller {

// What the main thread reads of the session, as the session thread last saw it.
struct Published {
    nlohmann::json routeTiming = nlohmann::json::object();
    std::string lastMeasurement;
    std::string formatSummary;
    std::optional<sound::AudioBindingDiagnosticRequest> bindingDiagnosticRequest;
    bool hasVerifiedAudio = false;
    std::optional<sound::AudioAdmissionPolicy::SignalCounters> rawSignalCounters;
    bool lastStopConfirmed = true;
};

// Outlives the wrapper as long as work asked of the session is still queued.
struct ThreadedAudioSession::Shared {
    std::shared_ptr<sound::LabAudioSession> session;  // touched on the session thread only
    mutable std::mutex mutex;
    Published published;  // guarded by mutex

    // Session thread.
    void publish() {
        if (!session) return;
        Published now{session->routeTiming(),      session->lastMeasurement(),   session->formatSummary(),
                      session->bindingDiagnosticRequest(), session->hasVerifiedAudio(), session->rawSignalCounters(),
                      session->lastStopConfirmed()};
        std::lock_guard guard(mutex);
        published = std::move(now);
    }
    template <typename T>
    T read(T Published::*field) const {
        std::lock_guard guard(mutex);
        return published.*field;
    }
};

ThreadedAudioSession::ThreadedAudioSession(std::shared_ptr<ExternalSessionThread> thread, Make make)
    : m_thread(std::move(thread)), m_shared(std::make_shared<Shared>()) {
    m_thread->post([shared = m_shared, make = std::move(make)] {
        shared->session = make();
        shared->publish();
    });
}

ThreadedAudioSession::~ThreadedAudioSession() {
    m_thread->post([shared = m_shared] { shared->session.reset(); });
}

nlohmann::json ThreadedAudioSession::routeTiming() const { return m_shared->read(&Published::routeTiming); }
std::string ThreadedAudioSession::lastMeasurement() const { return m_shared->read(&Published::lastMeasurement); }
std::string ThreadedAudioSession::formatSummary() const { return m_shared->read(&Published::formatSummary); }
std::optional<sound::AudioBindingDiagnosticRequest> ThreadedAudioSession::bindingDiagnosticRequest() const {
    return m_shared->read(&Published::bindingDiagnosticRequest);
}
bool ThreadedAudioSession::hasVerifiedAudio() const { return m_shared->read(&Published::hasVerifiedAudio); }
std::optional<sound::AudioAdmissionPolicy::SignalCounters> ThreadedAudioSession::rawSignalCounters() const {
    return m_shared->read(&Published::rawSignalCounters);
}
bool ThreadedAudioSession::lastStopConfirmed() const { return m_shared->read(&Published::lastStopConfirmed); }

void ThreadedAudioSession::start(const sound::Source& source, bool enabled, std::optional<platform::audio::ObjectId> output) {
    const std::weak_ptr<LabAudioSession> weakSelf = weak_from_this();
    requestStart(source, enabled, output, [weakSelf](std::exception_ptr failure) {
        if (!failure) return;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            if (const auto self = weakSelf.lock()) sound::notify(self->onFailure, std::string(error.what()));
        }
    });
}

void ThreadedAudioSession::stop() { requestStop({}); }

void ThreadedAudioSession::requestStart(const sound::Source& source, bool enabled,
                                        std::optional<platform::audio::ObjectId> output, StartAnswer answer) {
    // The reports hop to the main thread; they hold this wrapper weakly and read its callbacks there,
    // where the owner set them.
    const std::weak_ptr<LabAudioSession> weakSelf = weak_from_this();
    const bool presents = bool(makePresentation);
    // The work holds the thread by its address: the thread outlives it (its end lets queued work run
    // first), and a last reference dropped on the thread itself could not join it.
    m_thread->post([shared = m_shared, thread = m_thread.get(), weakSelf, presents, source, enabled, output,
                    answer = std::move(answer)]() mutable {
        std::exception_ptr failure;
        try {
            if (!shared->session) throw sound::LabError("接入已取消");
            auto& session = *shared->session;
            // A report publishes first, so that the main thread reads what it reports.
            session.onFailure = [weakSelf, thread, shared](const std::string& text) {
                shared->publish();
                thread->postMain([weakSelf, text] {
                    if (const auto self = weakSelf.lock()) sound::notify(self->onFailure, text);
                });
            };
            session.onMeasurement = [weakSelf, thread, shared](const std::string& text) {
                shared->publish();
                thread->postMain([weakSelf, text] {
                    if (const auto self = weakSelf.lock()) sound::notify(self->onMeasurement, text);
                });
            };
            session.onRouteChange = [weakSelf, thread, shared] {
                shared->publish();
                thread->postMain([weakSelf] {
                    if (const auto self = weakSelf.lock()) sound::notify(self->onRouteChange);
                });
            };
            if (presents) {
                session.makePresentation = [weakSelf, thread](std::uint32_t frames, double rate) {
                    std::shared_ptr<sound::AudioBufferPresentation> presentation;
                    std::exception_ptr error;
                    const bool ran = thread->callMain([&] {
                        const auto self = weakSelf.lock();
                        try {
                            if (!self || !self->makePresentation) throw sound::LabError("接入已取消");
                            presentation = self->makePresentation(frames, rate);
                        } catch (...) {
                            error = std::current_exception();
                        }
                    });
                    if (error) std::rethrow_exception(error);
                    if (!ran) throw sound::LabError("接入已取消");
                    return presentation;
                };
            }
            // Another session's release on this thread that was not confirmed: the graph may still
            // hold what it took, so nothing is taken over again.
            if (thread->releaseUnconfirmed()) throw sound::LabError(sound::kReleaseUnconfirmedRefusal);
            session.start(source, enabled, output);
        } catch (...) {
            failure = std::current_exception();
        }
        shared->publish();
        // Moved, not copied: an answer may hold the last reference to this wrapper, which must be
        // dropped on the main thread, never here.
        if (answer) thread->postMain([answer = std::move(answer), failure] { answer(failure); });
    });
}

void ThreadedAudioSession::requestStop(std::function<void()> answer) {
    m_thread->post([shared = m_shared, thread = m_thread.get(), answer = std::move(answer)]() mutable {
        if (shared->session) {
            shared->session->stop();
            if (!shared->session->lastStopConfirmed()) thread->markReleaseUnconfirmed();
        }
        shared->publish();
        if (answer) thread->postMain(std::move(answer));
    });
}

}  // namespace quorvin::controller
