// The external sound session: taking over the media application's sound, its failures and
// reconnection, and the release that must be confirmed before another take-over.
#include "app/controller/AudioController.h"

#include "app/language/Localize.h"
#include "app/sound/LabError.h"

#include <algorithm>

namespace quorvin::controller {
namespace {

using Phase = ExternalAudioConnectionStatus::Phase;

constexpr const char* kStoppedDetail = "已停止声音处理；没有暂停或改变播放进度。";
constexpr const char* kSourceGoneDetail = "原音源已退出，未改选其他应用。";
constexpr const char* kFollowingDeviceChangeDetail = "播放设备已变化，等待音源恢复后重新连接…";
constexpr const char* kFixedDeviceChangeDetail = "播放设备已变化，正在恢复原音源…";
constexpr const char* kReconnectRetryDetail = "等待新播放设备就绪，暂时保留原声…";
constexpr const char* kReconnectFailedDetail = "自动恢复未成功，当前为原声；可在媒体卡片重试。";
constexpr const char* kFollowingReadyStatus = "自动跟随系统媒体应用。";
constexpr int kReconnectTries = 3;

bool sameStartTime(const std::optional<std::uint64_t>& a, const std::optional<std::uint64_t>& b) { return a == b; }

}  // namespace

std::string AudioController::recoveryKey(std::int32_t pid, const std::optional<std::uint64_t>& startTime) {
    return std::to_string(pid) + ":" + std::to_string(startTime.value_or(0));
}

void AudioController::showReleaseBlocked() {
    setExternalStatus(Phase::releaseBlocked, kReleaseBlockedMessage);
    publish(m_automaticSourceStatus, QString::fromUtf8(kReleaseBlockedMessage), &AudioController::automaticSourceStatusChanged);
}

void AudioController::newExternalGeneration() {
    m_externalGeneration = QUuid::createUuid();
    publish(m_audioBindingCheckResult, QString(), &AudioController::audioBindingCheckResultChanged);
}

bool AudioController::startExternalSession(const sound::Source& source) {
    if (m_externalAudioSuspended) return false;
    if (m_externalReleaseBlocked) {
        showReleaseBlocked();
        return false;
    }
    newExternalGeneration();
    const QUuid generation = m_externalGeneration;
    const auto session = m_deps.makeExternalSession();
    logExternal(language::composeText("开始接入 pid=%@ · %@", {std::to_string(source.pid), m_lastMediaEvidence}));
    const QPointer<AudioController> self(this);
    const std::weak_ptr<sound::LabAudioSession> weakSession = session;
    session->makePresentation = [self, generation](std::uint32_t, double sampleRate) {
        if (!self) throw sound::LabError("接入已取消");
        return self->makeExternalPresentation(generation, sampleRate);
    };
    session->onFailure = [self, weakSession, generation, source](const std::string& text) {
        if (self) self->handleExternalFailure(text, generation, source, weakSession.lock());
    };
    session->onMeasurement = [self, weakSession, generation, source](const std::string& text) {
        if (self) self->handleExternalMeasurement(text, generation, source, weakSession.lock());
    };
    session->onRouteChange = [self, weakSession, generation, source] {
        if (self) self->handleExternalRouteChange(generation, source, weakSession.lock());
    };
    try {
        session->start(source, false, std::nullopt);
    } catch (const std::exception& error) {
        const std::string text = error.what();
        confirmExternalRelease(*session);
        if (m_externalGeneration == generation) {
            newExternalGeneration();
            m_externalPresentation.reset();
            m_automaticRecovery.recordFailure(recoveryKey(source.pid, source.startTime), clockNow());
            logExternal(language::composeText("启动失败 pid=%@ · %@ · %@\n%@", {std::to_string(source.pid), text,
                                                                             m_lastMediaEvidence, session->lastMeasurement()}));
            if (m_externalReleaseBlocked)
                showReleaseBlocked();
            else
                setExternalStatus(Phase::failed, language::composeText("未接管，保留原声：%@", {text}));
        }
        refreshHasVerifiedExternalAudio();
        return false;
    }
    if (m_externalGeneration != generation || !m_assistanceEnabled) {
        confirmExternalRelease(*session);
        refreshHasVerifiedExternalAudio();
        return false;
    }
    m_externalSession = session;
    publish(m_externalSource, std::optional<sound::Source>(source), &AudioController::externalSourceChanged);
    const bool verified = session->hasVerifiedAudio();
    m_automaticRecovery.recordStart(recoveryKey(source.pid, source.startTime), verified, clockNow());
    const auto timing = session->routeTiming();
    if (timing.is_object() && timing.contains("sourceOutputRoute") && timing["sourceOutputRoute"].is_string())
        logExternal(language::composeText(verified ? "接入成功 pid=%@ · %@\n%@" : "原声观察已建立 pid=%@ · %@\n%@",
                                          {std::to_string(source.pid), session->formatSummary(),
                                           timing["sourceOutputRoute"].get<std::string>()}));
    else
        logExternal(language::composeText(verified ? "接入成功 pid=%@ · %@" : "原声观察已建立 pid=%@ · %@",
                                          {std::to_string(source.pid), session->formatSummary()}));
    refreshExternalStatus(*session, source, true);
    return true;
}

std::shared_ptr<sound::AudioBufferPresentation> AudioController::makeExternalPresentation(const QUuid& generation,
                                                                                           double sampleRate) {
    if (m_externalGeneration != generation) throw sound::LabError("接入已取消");
    auto presentation = std::make_shared<sound::NativeAudioPresentation>(currentAudioParameters(), sampleRate);
    m_externalPresentation = presentation;
    return presentation;
}

void AudioController::refreshExternalStatus(sound::LabAudioSession& session, const sound::Source& source, bool force) {
    if (m_externalReleaseBlocked) {
        showReleaseBlocked();
        return;
    }
    const bool verified = session.hasVerifiedAudio();
    const Phase before = m_externalConnectionStatus.phase;
    m_automaticRecovery.recordHealth(recoveryKey(source.pid, source.startTime), verified, clockNow());
    if (verified)
        setExternalStatus(Phase::ready, language::composeText("已连接 · %@", {session.formatSummary()}));
    else
        setExternalStatus(Phase::waiting, kWaitingMessage);
    if (m_automaticSourceEnabled && (force || m_externalConnectionStatus.phase != before))
        publish(m_automaticSourceStatus, QString::fromUtf8(verified ? kFollowingReadyStatus : kWaitingMessage),
                &AudioController::automaticSourceStatusChanged);
    refreshHasVerifiedExternalAudio();
}

bool AudioController::confirmExternalRelease(sound::LabAudioSession& session) {
    session.stop();
    if (!session.lastStopConfirmed()) {
        if (!m_externalReleaseBlocked) logExternal("声音连接释放未确认，禁止本次应用运行中的后续接入。");
        m_externalReleaseBlocked = true;
        m_automaticSourceGeneration = 0;  // ends the following loop
        invalidateMediaReader();
        m_externalReconnectTask = 0;
    }
    if (m_externalReleaseBlocked) showReleaseBlocked();
    return !m_externalReleaseBlocked;
}

bool AudioController::stopExternalSession(bool keepFailure) {
    const bool keepFailed = keepFailure && !m_externalSession && m_externalConnectionStatus.phase == Phase::failed;
    newExternalGeneration();
    m_externalReconnectTask = 0;
    if (m_externalSession) {
        const auto session = m_externalSession;
        confirmExternalRelease(*session);
        logExternal(language::composeText("结束音源处理 pid=%@ · %@\n%@",
                                          {std::to_string(m_externalSource ? m_externalSource->pid : 0),
                                           m_lastMediaEvidence, session->lastMeasurement()}));
    }
    m_externalSession.reset();
    m_externalPresentation.reset();
    publish(m_externalSource, std::optional<sound::Source>{}, &AudioController::externalSourceChanged);
    m_externalMeasurement.clear();
    if (m_externalReleaseBlocked)
        showReleaseBlocked();
    else if (!keepFailed)
        setExternalStatus(Phase::idle, kStoppedDetail);
    refreshHasVerifiedExternalAudio();
    return !m_externalReleaseBlocked;
}

void AudioController::handleExternalFailure(const std::string& text, const QUuid& generation, const sound::Source& source,
                                            const std::shared_ptr<sound::LabAudioSession>& session) {
    if (m_externalGeneration != generation) return;
    newExternalGeneration();
    if (session) confirmExternalRelease(*session);
    logExternal(language::composeText("运行失败 pid=%@ · %@ · %@\n%@",
                                      {std::to_string(source.pid), text, m_lastMediaEvidence,
                                       session ? session->lastMeasurement() : m_externalMeasurement}));
    m_automaticRecovery.recordFailure(recoveryKey(source.pid, source.startTime), clockNow());
    m_automaticPolicy = {};
    m_externalReconnectTask = 0;
    m_externalSession.reset();
    m_externalPresentation.reset();
    publish(m_externalSource, std::optional<sound::Source>{}, &AudioController::externalSourceChanged);
    if (m_externalReleaseBlocked)
        showReleaseBlocked();
    else
        setExternalStatus(Phase::failed, text);
    refreshHasVerifiedExternalAudio();
}

void AudioController::handleExternalMeasurement(const std::string& text, const QUuid& generation,
                                                const sound::Source& source,
                                                const std::shared_ptr<sound::LabAudioSession>& session) {
    if (m_externalGeneration != generation) return;
    m_externalMeasurement = text;
    if (m_deps.externalMeasurementTrace) {
        std::string connection = generation.toString(QUuid::WithoutBraces).toUpper().toStdString();
        if (session)
            if (const auto request = session->bindingDiagnosticRequest()) connection = request->tapUUID;
        m_deps.externalMeasurementTrace->record(connection, source.pid, text, clockNow());
    }
    if (session && session == m_externalSession) refreshExternalStatus(*session, source, false);
}

void AudioController::handleExternalRouteChange(const QUuid& generation, const sound::Source& source,
                                                const std::shared_ptr<sound::LabAudioSession>& session) {
    if (m_externalGeneration != generation) return;
    logExternal(language::composeText("输出路由变化 pid=%@\n%@",
                                      {std::to_string(source.pid), session ? session->lastMeasurement() : std::string()}));
    handleOutputDeviceChange();
}

void AudioController::handleOutputDeviceChange() {
    if (m_externalReleaseBlocked) {
        showReleaseBlocked();
        return;
    }
    if (!m_assistanceEnabled || !m_externalSource) return;
    const sound::Source source = *m_externalSource;
    if (m_automaticSourceEnabled) {
        if (!stopExternalSession(false)) return;
        m_automaticPolicy = {};
        setExternalStatus(Phase::waiting, kFollowingDeviceChangeDetail);
        return;
    }
    newExternalGeneration();
    const bool released = m_externalSession ? confirmExternalRelease(*m_externalSession) : !m_externalReleaseBlocked;
    m_externalSession.reset();
    m_externalPresentation.reset();
    m_externalMeasurement.clear();
    m_externalReconnectTask = 0;
    if (released) {
        setExternalStatus(Phase::waiting, kFixedDeviceChangeDetail);
        m_externalReconnectTask = ++m_externalReconnectCounter;
        reconnectExternalSource(source, m_externalReconnectTask);
    } else {
        publish(m_externalSource, std::optional<sound::Source>{}, &AudioController::externalSourceChanged);
    }
    refreshHasVerifiedExternalAudio();
}

QCoro::Task<> AudioController::reconnectExternalSource(sound::Source source, std::uint64_t task) {
    const QPointer<AudioController> self(this);
    const double delay = m_deps.externalReconnectDelaySeconds;
    const auto sleep = m_deps.sleep;
    for (int attempt = 1; attempt <= kReconnectTries; ++attempt) {
        co_await sleep(attempt * delay);
        if (!self || self->m_externalReconnectTask != task || !self->m_assistanceEnabled || self->m_externalReleaseBlocked)
            co_return;
        const auto& current = self->m_externalSource;
        if (!current || current->id != source.id || current->pid != source.pid) co_return;
        std::vector<sound::Source> listed;
        try {
            listed = self->m_deps.listExternalSources();
        } catch (...) {
        }
        const auto found = std::find_if(listed.begin(), listed.end(), [&](const sound::Source& candidate) {
            return candidate.id == source.id && candidate.pid == source.pid &&
                   sameStartTime(candidate.startTime, source.startTime);
        });
        if (found == listed.end()) {
            self->publish(self->m_externalSource, std::optional<sound::Source>{}, &AudioController::externalSourceChanged);
            self->setExternalStatus(Phase::idle, kSourceGoneDetail);
            self->m_externalReconnectTask = 0;
            co_return;
        }
        if (self->startExternalSession(*found)) {
            self->m_externalReconnectTask = 0;
            co_return;
        }
        if (self->m_externalReleaseBlocked) {
            self->publish(self->m_externalSource, std::optional<sound::Source>{}, &AudioController::externalSourceChanged);
            self->m_externalReconnectTask = 0;
            co_return;
        }
        if (attempt < kReconnectTries) {
            self->setExternalStatus(Phase::waiting, kReconnectRetryDetail);
        } else {
            self->setExternalStatus(Phase::failed, kReconnectFailedDetail);
            self->publish(self->m_externalSource, std::optional<sound::Source>{}, &AudioController::externalSourceChanged);
            self->m_automaticPolicy = {};
            self->m_externalReconnectTask = 0;
        }
    }
}

bool AudioController::hasVerifiedExternalAudio() const {
    return !m_externalAudioSuspended && !m_externalReleaseBlocked && m_externalSession &&
           m_externalSession->hasVerifiedAudio();
}

void AudioController::refreshHasVerifiedExternalAudio() {
    const bool verified = hasVerifiedExternalAudio();
    if (verified == m_lastHasVerifiedExternalAudio) return;
    m_lastHasVerifiedExternalAudio = verified;
    emit hasVerifiedExternalAudioChanged();
}

}  // namespace quorvin::controller
