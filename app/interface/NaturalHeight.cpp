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
    m_animated = change->animated;
    emit displayedHeightChanged();
}

void NaturalHeight::disappeared() {
    if (!m_follower.displayedHeight()) return;
    m_follower.disappeared();
    m_animated = false;
    emit displayedHeightChanged();
}

}  // namespace quorvin::interface
