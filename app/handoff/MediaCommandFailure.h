#pragma once
// A play or pause that did not happen, as the menu reports it. Every failure carries a fresh id,
// so two failures of the same kind are still told apart.
#include "app/handoff/MediaCommandAction.h"

#include <optional>
#include <string>

namespace quorvin::handoff {

struct MediaCommandFailure {
    enum class Reason {
        sourceChanged,           // the media application in charge is not the one the command was planned for
        commandNotSent,          // the now-playing helper did not confirm the command
        applicationUnavailable,  // bringing the media application forward before playing failed
    };

    std::string id;  // upper-case UUID text
    MediaCommandAction action = MediaCommandAction::pause;
    Reason reason = Reason::commandNotSent;
    std::optional<std::string> owner;  // the application the command was meant for

    friend bool operator==(const MediaCommandFailure&, const MediaCommandFailure&) = default;
};

}  // namespace quorvin::handoff
