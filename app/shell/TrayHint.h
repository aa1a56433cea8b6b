#pragma once
// The small hint that points at the tray icon: one line of text centred in a 240 × 56 frame. It is
// a tool tip's window that takes neither the focus nor the keyboard: it goes when the menu
// presentation's 8 seconds have passed, when the menu or the guide opens, or at a press in another
// of the program's windows; a click on the hint itself keeps it.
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

protected:
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel m_label;
};

}  // namespace quorvin::shell
