#pragma once
// A plain-text report that re-reads, live, every fact a running connection depends on: the tap and
// its description, whether the source is still the same run of the same process, the output
// devices, and the streams of the target and capture devices. Read-only; never throws; every failed
// read is written as "unknown" with its status.

#include "app/platform/audio/AudioSystem.h"
#include "app/sound/AudioBindingDiagnosticRequest.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QObject;

namespace quorvin::sound {

class AudioBindingDiagnostic {
public:
    static constexpr const char* kQueueLabel = "com.quorvin.audio-binding-diagnostic";
    static constexpr std::size_t kMaximumListIds = 64;

    static std::string report(platform::audio::AudioSystem& system, const AudioBindingDiagnosticRequest& request);

    // Writes the report on the diagnostic thread (one report at a time) and hands the text to
    // `done` on the receiver's thread; nothing is delivered once the receiver is gone.
    static void read(std::shared_ptr<platform::audio::AudioSystem> system, AudioBindingDiagnosticRequest request,
                     QObject* receiver, std::function<void(std::string)> done);
};

// Pieces of at most 768 UTF-8 bytes, never splitting a character, for the log.
std::vector<std::string> logChunks(std::string_view text);

}  // namespace quorvin::sound
