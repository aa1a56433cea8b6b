// The diagnostics of the external sound session: the external log, the status setter, and the
// read-only binding check the user runs from the diagnostics page.
#include "app/controller/AudioController.h"

#include <QTime>

#include "app/language/Localize.h"
#include "app/sound/AudioBindingDiagnostic.h"

namespace quorvin::controller {
namespace {

// The limit is counted in log lines, not in events or bytes: with 12 lines held, adding one drops
// the oldest.
constexpr qsizetype kExternalDiagnosticsKept = 12;
constexpr const char* kNothingToCheck = "声音效果尚未连接，无法检查。";
// Shown when the session or its tap was replaced while the reader worked, since its report would
// then describe a connection that is gone.
constexpr const char* kConnectionChanged = "连接已变化，未采用这次检查结果。请重新检查。";
constexpr const char* kCheckNote = "这是一次非同时完成的只读检查；计数和峰值为累计值，不能证明当前可听见声音。";

std::string uuidText(const QUuid& uuid) { return uuid.toString(QUuid::WithoutBraces).toUpper().toStdString(); }

}  // namespace

// The page and the log get different forms of the text: the page line is timed and translated, the
// log line keeps the text as passed in.
void AudioController::logExternal(const std::string& text) {
    auto lines = m_externalDiagnostics;
    const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    lines.push_back(time + QStringLiteral(" · ") + QString::fromStdString(language::localize(text)));
    while (lines.size() > kExternalDiagnosticsKept) lines.pop_front();
    publish(m_externalDiagnostics, lines, &AudioController::externalDiagnosticsChanged);
    log("ExternalAudio", text);
    // The whole text was just logged, so a text that fits one part is not repeated; only a longer
    // one is written again in parts.
    logNumberedParts("ExternalAudio", text, false);
}

// Splits a long text into log lines that can be put together again. Three parts carry one shared
// snapshot id and the marks part=1/3, 2/3 and 3/3. An empty text writes nothing.
void AudioController::logNumberedParts(const std::string& category, const std::string& text, bool evenWhenWhole) {
    const auto parts = sound::logChunks(text);
    if (parts.empty() || (parts.size() == 1 && !evenWhenWhole)) return;
    const std::string snapshot = uuidText(QUuid::createUuid());
    for (std::size_t index = 0; index < parts.size(); ++index) {
        // The closing endOfPart shows that a line arrived whole; a line without it was cut short.
        log(category, "snapshot=" + snapshot + " part=" + std::to_string(index + 1) + "/" +
                          std::to_string(parts.size()) + " " + parts[index] + " endOfPart");
    }
}

void AudioController::setExternalStatus(ExternalAudioConnectionStatus::Phase phase, const std::string& detail) {
    publish(m_externalConnectionStatus, ExternalAudioConnectionStatus{phase, detail},
            &AudioController::externalConnectionStatusChanged);
}

// One check runs at a time. The reader gets the request, and its report comes back through
// completeAudioBindingCheck, which alone clears the progress flag.
void AudioController::runAudioBindingCheck() {
    if (m_audioBindingCheckInProgress) return;
    const auto request = m_externalSession ? m_externalSession->bindingDiagnosticRequest() : std::nullopt;
    if (!request) {
        publish(m_audioBindingCheckResult, language::localize(kNothingToCheck), &AudioController::audioBindingCheckResultChanged);
        return;
    }
    // Generation, measurement and time are taken before the reader starts: the first decides later
    // whether the report still applies, the other two become the "before" half of the result.
    const QUuid generation = m_externalGeneration;
    const std::string before = m_externalMeasurement;
    const double uptimeBefore = clockNow();
    publish(m_audioBindingCheckResult, QString(), &AudioController::audioBindingCheckResultChanged);
    // Raised before the reader is called. A reader that answers at once would otherwise clear the
    // flag first and leave it set for good, blocking later checks.
    publish(m_audioBindingCheckInProgress, true, &AudioController::audioBindingCheckInProgressChanged);
    if (!m_deps.readAudioBinding) {
        completeAudioBindingCheck(*request, generation, uptimeBefore, before, "binding diagnostic unavailable");
        return;
    }
    // The report may arrive after the controller is gone; the QPointer is then null and the report
    // is dropped.
    QPointer<AudioController> self(this);
    m_deps.readAudioBinding(*request, this, [self, request = *request, generation, uptimeBefore, before](std::string report) {
        if (self) self->completeAudioBindingCheck(request, generation, uptimeBefore, before, std::move(report));
    });
}

void AudioController::completeAudioBindingCheck(const sound::AudioBindingDiagnosticRequest& request, const QUuid& generation,
                                                double uptimeBefore, const std::string& measurementBefore,
                                                std::string report) {
    const auto current = m_externalSession ? m_externalSession->bindingDiagnosticRequest() : std::nullopt;
    // The same generation is not enough: the session must still offer a request, and for the same
    // tap. Otherwise the report is discarded, and the log gets nothing.
    const bool adopted = generation == m_externalGeneration && current && current->tapUUID == request.tapUUID;
    if (!adopted) {
        publish(m_audioBindingCheckResult, language::localize(kConnectionChanged),
                &AudioController::audioBindingCheckResultChanged);
        publish(m_audioBindingCheckInProgress, false, &AudioController::audioBindingCheckInProgressChanged);
        return;
    }
    // The measurements are the sessions' own texts; the whole result is shown as it stands, so each is
    // translated here on its own (the report and the field names are plain ASCII).
    const std::string result = language::localize(kCheckNote).toStdString() + "\nconnection=" + uuidText(generation) +
                               " sourcePID=" + std::to_string(request.sourcePID) +
                               " uptimeBefore=" + shortestDecimal(uptimeBefore) +
                               " uptimeAfter=" + shortestDecimal(clockNow()) + "\n" + "measurementBefore:\n" +
                               language::localize(measurementBefore) + "\n" + report + "\nmeasurementAfter:\n" +
                               language::localize(m_externalMeasurement);
    publish(m_audioBindingCheckResult, QString::fromStdString(result), &AudioController::audioBindingCheckResultChanged);
    logNumberedParts("AudioBindingTrace", result, true);
    // Cleared after the result is published, so whoever waits for the end of the check finds its
    // result in place.
    publish(m_audioBindingCheckInProgress, false, &AudioController::audioBindingCheckInProgressChanged);
}

}  // namespace quorvin::controller
