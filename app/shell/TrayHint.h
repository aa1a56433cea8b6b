#pragma once
// The small hint that points at the tray icon: one line of text centred in a 240 × 56 frame. It is
// a transient popup: a click anywhere outside it closes it at once, before the menu presentation's
// 8 seconds have passed (which then find it closed).
#include <QLabel>
#include <QPoint>
#include <QString>
#include <QWidget>

namespace quorvin::shell {

class TrayHint : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 240;
    static constexpr int kHeight = 56;
    static constexpr int kPointSize = 13;

    explicit TrayHint(const QString& text);

    // Shows the hint with its top left corner at `topLeft`; whether it is shown.
    bool showAt(QPoint topLeft);

private:
    QLabel m_label;
};

}  // namespace quorvin::shell
