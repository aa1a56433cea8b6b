/*
 * Hands measurements to the height follower and turns its answers into property signals, staying
 * silent when a call changes nothing.
 */
#include "app/interface/NaturalHeight.h"

namespace quorvin::interface {

void NaturalHeight::setAnimationsEnabled(bool enabled) {
    if (enabled == m_animationsEnabled) return;
    m_animationsEnabled = enabled;
    m_follower.setAnimationsEnabled(enabled);
    emit animationsEnabledChanged();
}

void NaturalHeight::measured(double height) {
    const auto change = m_follower.measured(height, m_reduceMotion);
    if (!change) return;
    // Set before the height is announced, so a view reacting to the height signal already reads
    // the matching flag.
    setAnimated(change->animated);
    emit displayedHeightChanged();
}

void NaturalHeight::disappeared() {
    if (!m_follower.displayedHeight()) return;
    m_follower.disappeared();
    setAnimated(false);
    emit displayedHeightChanged();
}

void NaturalHeight::setAnimated(bool animated) {
    if (animated == m_animated) return;
    m_animated = animated;
    emit animatedChanged();
}

}  // namespace quorvin::interface
