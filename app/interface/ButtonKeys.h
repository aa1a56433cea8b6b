#pragma once
// Return and Enter press the focused button of a view, as Space does and as Linux desktops' own
// toolkits do. Qt Quick's buttons (Qt 6.4) take Space only; this filter, installed on the
// application, hands a Return or Enter typed on a focused button to it as Space. Text fields and
// anything else keep their keys.
#include <QObject>

namespace quorvin::interface {

class ButtonKeys : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace quorvin::interface
