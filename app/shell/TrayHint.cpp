#include "app/shell/TrayHint.h"

#include <QVBoxLayout>

namespace quorvin::shell {

TrayHint::TrayHint(const QString& text) : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), m_label(text) {
    // A click outside closes a popup by itself (QWidget's own press handling for popups); nothing
    // more is needed for the hint to go away when the user turns to something else.
    m_label.setAlignment(Qt::AlignCenter);
    auto font = m_label.font();
    font.setPointSize(kPointSize);
    m_label.setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(&m_label);
    setFixedSize(kWidth, kHeight);
}

bool TrayHint::showAt(QPoint topLeft) {
    move(topLeft);
    show();
    return isVisible();
}

}  // namespace quorvin::shell
