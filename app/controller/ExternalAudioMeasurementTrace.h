#pragma once
// An optional log of the external sound session's measurement texts, switched on by the
// environment ("VELMORAINE_TRACE_AUDIO" = "1"): one line when a connection is first measured, then
// at most one line every 10 seconds per connection.
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace quorvin::controller {

class ExternalAudioMeasurementTrace {
public:
    static constexpr const char* kEnvironmentKey = "VELMORAINE_TRACE_AUDIO";
    static constexpr double kSpacingSeconds = 10.0;
    using Emit = std::function<void(const std::string&)>;

    // A trace only when the environment holds kEnvironmentKey with the value "1" exactly.
    static std::optional<ExternalAudioMeasurementTrace> make(const std::map<std::string, std::string>& environment,
                                                             Emit emitLine = defaultEmit);
    // From this process's environment.
    static std::optional<ExternalAudioMeasurementTrace> fromProcessEnvironment();
    // Writes to the log category "AudioSignalTrace".
    static void defaultEmit(const std::string& text);

    // `connectionID` is the tap's id (or the session generation); `uptime` seconds of the monotonic clock.
    void record(const std::string& connectionID, int sourcePID, const std::string& measurement, double uptime);

    const std::optional<std::string>& connectionID() const { return m_connectionID; }
    const std::optional<double>& lastUptime() const { return m_lastUptime; }

private:
    explicit ExternalAudioMeasurementTrace(Emit emitLine) : m_emit(std::move(emitLine)) {}
    Emit m_emit;
    std::optional<std::string> m_connectionID;
    std::optional<double> m_lastUptime;
};

// The shortest decimal text that reads back to the same double ("0.1", "12", "1e+21").
std::string shortestDecimal(double value);

}  // namespace quorvin::controller
