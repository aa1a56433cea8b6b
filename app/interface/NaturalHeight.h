#pragma once
// The height follower as the views use it: fed the content's measured height, it publishes the
// height the window should take and whether the change animates.
#include "app/interface/MenuGeometry.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace quorvin::interface {

class NaturalHeight : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool animationsEnabled READ animationsEnabled WRITE setAnimationsEnabled NOTIFY animationsEnabledChanged)
    Q_PROPERTY(bool reduceMotion MEMBER m_reduceMotion NOTIFY reduceMotionChanged)
    // 0 while nothing was measured (no height imposed).
    Q_PROPERTY(double displayedHeight READ displayedHeight NOTIFY displayedHeightChanged)
    // Whether the latest change of the displayed height animates; told before that change.
    Q_PROPERTY(bool animated READ animated NOTIFY animatedChanged)

public:
    explicit NaturalHeight(QObject* parent = nullptr) : QObject(parent) {}

    bool animationsEnabled() const { return m_animationsEnabled; }
    void setAnimationsEnabled(bool enabled);
    double displayedHeight() const { return m_follower.displayedHeight().value_or(0); }
    bool animated() const { return m_animated; }

    Q_INVOKABLE void measured(double height);
    Q_INVOKABLE void disappeared();

signals:
    void animationsEnabledChanged();
    void reduceMotionChanged();
    void displayedHeightChanged();
    void animatedChanged();

private:
    void setAnimated(bool animated);
    bool m_animationsEnabled = true;
    bool m_reduceMotion = false;
    bool m_animated = false;
    NaturalHeightFollower m_follower{true};
};

}  // namespace quorvin::interface
