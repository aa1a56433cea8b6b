/*
 * Thins a stream of measurement texts into occasional log entries. make() yields a trace only when
 * the switch is set; record() then compares each reading with the last one kept and passes the
 * survivors to the emit function.
 */
#include "app/controller/ExternalAudioMeasurementTrace.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "app/platform/Logging.h"

extern char** environ;

namespace quorvin::controller {

std::string shortestDecimal(double value) {
    char buffer[64];
    // Without a format argument to_chars picks the shortest round-trip text; it writes no
    // terminating null, so the string ends at result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::optional<ExternalAudioMeasurementTrace> ExternalAudioMeasurementTrace::make(
    const std::map<std::string, std::string>& environment, Emit emitLine) {
    const auto found = environment.find(kEnvironmentKey);
    if (found == environment.end() || found->second != "1") return std::nullopt;
    return ExternalAudioMeasurementTrace(emitLine ? std::move(emitLine) : Emit(defaultEmit));
}

std::optional<ExternalAudioMeasurementTrace> ExternalAudioMeasurementTrace::fromProcessEnvironment() {
    std::map<std::string, std::string> environment;
    if (const char* value = std::getenv(kEnvironmentKey)) environment[kEnvironmentKey] = value;
    return make(environment);
}

void ExternalAudioMeasurementTrace::defaultEmit(const std::string& text) {
    qCInfo(platform::logCategory("AudioSignalTrace")).noquote() << QString::fromStdString(text);
}

void ExternalAudioMeasurementTrace::record(const std::string& connectionID, int sourcePID,
                                           const std::string& measurement, double uptime) {
    // A stored NaN would make every later spacing comparison false, so the limit would stop
    // working.
    if (!std::isfinite(uptime)) return;
    // Kept at 5.0, the same connection is dropped at 14.9 and kept again at 15.0; a different ID
    // passes at once.
    if (m_connectionID == connectionID && m_lastUptime && uptime - *m_lastUptime < kSpacingSeconds) return;
    m_connectionID = connectionID;
    m_lastUptime = uptime;
    if (m_emit) {
        m_emit("connection=" + connectionID + " sourcePID=" + std::to_string(sourcePID) +
               " uptime=" + shortestDecimal(uptime) + "\n" + measurement);
    }
}

}  // namespace quorvin::controller
