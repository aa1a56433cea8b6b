#pragma once
// Small steps that the tap and split sessions' supervision and tear-down share.

#include "app/platform/audio/AudioSystem.h"
#include "app/sound/LabAudioSession.h"
#include "app/sound/Source.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvin::sound {

// The source's process object no longer names its pid, or the pid no longer runs.
bool sourceHasExited(platform::audio::AudioSystem& system, const Source& source);

// The rate of the device's single stream in the scope; none when it cannot be read.
std::optional<double> singleStreamRate(platform::audio::AudioSystem& system, platform::audio::ObjectId device,
                                       platform::audio::Scope scope);

// The measurement followed by "\n设备 D → default；输入 Hz a → b；输出 Hz c → d" (0 for what could
// not be read).
std::string routeChangeNote(const std::string& measurement, platform::audio::ObjectId device, const platform::audio::Read<platform::audio::ObjectId>& current,
                            double inputBefore, std::optional<double> inputNow, double outputBefore,
                            std::optional<double> outputNow);

// A route change goes to onRouteChange when set, else to onFailure with the text.
void reportRouteChange(const LabAudioSession& session, const std::string& failureText);

std::string joinedNotes(const std::vector<std::string>& notes);

}  // namespace quorvin::sound
