#pragma once
// The guide player's private preview controller: a preview instance of the central controller
// (it reads and writes no preferences and starts no connector) whose cue engine plays the
// completion cue and whose sound presentation renders the sample's treatment. The shell hands
// this factory to the guide, which knows only its GuideEffects.
#include "app/guide/GuideEffects.h"

#include <memory>

namespace quorvin::shell {

std::unique_ptr<guide::GuideEffects> makePreviewGuideEffects();

}  // namespace quorvin::shell
