/*
 * Holds the checks and message texts that sessions use while supervising and tearing down a
 * connection. Failed reads are turned into plain values here, so a supervision tick can compare
 * them without handling exceptions.
 */
#include "app/sound/SessionSupport.h"

#include "app/sound/AudioInspection.h"
#include "app/language/Localize.h"
#include "app/sound/LabError.h"

namespace quorvin::sound {

using namespace platform::audio;

// An unreadable pid counts as an exit. Comparing the pid as well catches an object id that now
// belongs to another process.
bool sourceHasExited(AudioSystem& system, const Source& source) {
    const auto pid = system.processPID(source.id);
    return !pid.ok() || pid.value != source.pid || !system.processExists(source.pid);
}

std::optional<double> singleStreamRate(AudioSystem& system, ObjectId device, Scope scope) {
    try {
        return singleStreamFormat(system, device, scope).sampleRate;
    } catch (const LabError&) {
        return std::nullopt;
    }
}

// The text is built from values the caller has already read, so it can be composed after the
// devices are gone.
std::string routeChangeNote(const std::string& measurement, ObjectId device, const Read<ObjectId>& current,
                            double inputBefore, std::optional<double> inputNow, double outputBefore,
                            std::optional<double> outputNow) {
    return language::composeText("%@\n设备 %lld → %lld；输入 Hz %@ → %@；输出 Hz %@ → %@",
                                 {measurement, std::to_string(device), std::to_string(current.ok() ? current.value : 0),
                                  decimalText(inputBefore), decimalText(inputNow.value_or(0)), decimalText(outputBefore),
                                  decimalText(outputNow.value_or(0))});
}

// Exactly one of the two handlers is notified; the text is dropped when onRouteChange is set.
void reportRouteChange(const LabAudioSession& session, const std::string& failureText) {
    if (session.onRouteChange)
        notify(session.onRouteChange);
    else
        notify(session.onFailure, failureText);
}

// The separator goes before every note but the first: "a" and "b" give "a · b", and an empty list
// gives an empty string.
std::string joinedNotes(const std::vector<std::string>& notes) {
    std::string joined;
    for (std::size_t i = 0; i < notes.size(); ++i) joined += (i ? " · " : "") + notes[i];
    return joined;
}

}  // namespace quorvin::sound
