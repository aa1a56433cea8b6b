#pragma once
// What the guide player takes from its private preview controller: the completion cue and the
// sound treatment of a snapshot, whose rendered parameters come back to the player's graphs. The
// application wires a preview instance of the central controller behind this; tests use a fake.
#include "app/sound/AudioSnapshot.h"

#include <functional>

namespace quorvin::guide {

class GuideEffects {
public:
    virtual ~GuideEffects() = default;

    virtual bool persistSourcePreference() const = 0;   // false for a preview instance
    virtual bool cueAudioPrepared() const = 0;
    // The output volume of the cue engine's main mixer.
    virtual void setCueOutputVolume(float volume) = 0;
    // The completion cue; the completion receives true when it has played to its end, false when it
    // cannot be played, and is never called for a cue the controller cancels itself.
    virtual void playCompletionCue(std::function<void(bool succeeded)> completion) = 0;
    // Moves the sound to the snapshot with its own transition.
    virtual void applySnapshot(sound::AudioSnapshot snapshot) = 0;
    // Stops all of its sound and applies the snapshot's fixed parameters at once.
    virtual void previewSnapshot(sound::AudioSnapshot snapshot) = 0;
    // Called with every parameter value the controller applies (transition frames, fixed values).
    virtual void setPresentationParametersDidChange(std::function<void(const sound::SnapshotParameters&)> callback) = 0;
};

}  // namespace quorvin::guide
