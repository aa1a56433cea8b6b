/*
 * Runs a source through one of two kinds of inner session, chosen at each start by how the output
 * device is connected. start() stops the current session, builds the new one with a factory, hands
 * it the callbacks and starts it; the query methods pass through to whichever session is held. A
 * stop that was not confirmed bars every later start.
 */
#include "app/sound/AdaptiveSession.h"

#include "app/sound/AdmittedSplitSession.h"
#include "app/sound/AudioSystemPropertySource.h"
#include "app/sound/LabError.h"
#include "app/sound/TapSession.h"

namespace quorvin::sound {

AdaptiveSession::AdaptiveSession(SessionEnvironment environment) : m_env(std::move(environment)) {
    makeTapSession = [env = m_env]() -> std::shared_ptr<LabAudioSession> { return std::make_shared<TapSession>(env); };
    makeAdmittedSession = [env = m_env]() -> std::shared_ptr<LabAudioSession> {
        auto admitted = std::make_shared<AdmittedSplitSession>(env);
        admitted->configuration = *makeAdmissionConfiguration({2, 4, 8, 10}, 0.5, 2.0);
        return admitted;
    };
}

AdaptiveSession::~AdaptiveSession() { stop(); }

// Before the first start there is no inner session, so the queries answer with an empty or fixed
// default.
nlohmann::json AdaptiveSession::routeTiming() const { return m_session ? m_session->routeTiming() : nlohmann::json::object(); }
std::string AdaptiveSession::lastMeasurement() const { return m_session ? m_session->lastMeasurement() : "尚未连接"; }
std::string AdaptiveSession::formatSummary() const { return m_session ? m_session->formatSummary() : std::string(); }
std::optional<AudioBindingDiagnosticRequest> AdaptiveSession::bindingDiagnosticRequest() const {
    return m_session ? m_session->bindingDiagnosticRequest() : std::nullopt;
}
bool AdaptiveSession::hasVerifiedAudio() const { return m_session && m_session->hasVerifiedAudio(); }
std::optional<AudioAdmissionPolicy::SignalCounters> AdaptiveSession::rawSignalCounters() const {
    return m_session ? m_session->rawSignalCounters() : std::nullopt;
}

void AdaptiveSession::start(const Source& source, bool enabled, std::optional<platform::audio::ObjectId> output) {
    stop();
    if (!m_lastStopConfirmed) throw LabError(kReleaseUnconfirmedRefusal);
    const AudioSystemPropertySource properties(*m_env.system);
    // The resolved device only serves to pick the session type; the inner start() below gets
    // output as the caller gave it, possibly empty.
    const auto device = output ? *output : readUInt32Property(properties, kSystemObject, fourCharCode("dOut"));
    const auto transport = readUInt32Property(properties, device, fourCharCode("tran"));
    auto session = transport == platform::audio::kTransportBuiltIn ? makeTapSession() : makeAdmittedSession();
    // The previous session is moved aside, not destroyed here; a later start replaces it in turn.
    m_replaced = std::move(m_session);
    m_session = session;
    session->onFailure = onFailure;
    session->onMeasurement = onMeasurement;
    session->onRouteChange = onRouteChange;
    session->probeInput = probeInput;
    session->probeOutput = probeOutput;
    session->makePresentation = makePresentation;
    // A failed inner session stays, so its measurement and release state remain readable.
    session->start(source, enabled, output);
}

void AdaptiveSession::stop() {
    if (m_session) m_session->stop();
    // Updated only while still true, so a later confirmed stop cannot turn an earlier false back.
    if (m_lastStopConfirmed) m_lastStopConfirmed = m_session ? m_session->lastStopConfirmed() : true;
}

}  // namespace quorvin::sound
