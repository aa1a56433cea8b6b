#include "app/shell/TrayHint.h"

#include "app/interface/ViewAppearance.h"
#include "app/platform/DesktopAppearance.h"

#include <QCoreApplication>
#include <QEvent>
#include <QVBoxLayout>
#include <QWindow>

namespace quorvin::shell {

TrayHint::TrayHint(const QString& text)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus), m_label(text) {
    // A tool tip's window: shown above the others without taking the focus, and never grabbing the
    // keyboard or the pointer (a popup would swallow what the user types elsewhere while it shows).
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_label.setAlignment(Qt::AlignCenter);
    auto font = m_label.font();
    font.setPointSize(kPointSize);
    m_label.setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(&m_label);
    setFixedSize(kWidth, kHeight);
    // The views' raised surface and text in the desktop's appearance, followed while it shows.
    setAutoFillBackground(true);
    const auto paint = [this] {
        const auto appearance = platform::DesktopAppearance::shared().appearance();
        QPalette colours = palette();
        colours.setColor(QPalette::Window, interface::viewColor("surface", appearance));
        colours.setColor(QPalette::WindowText, interface::viewColor("primary", appearance));
        setPalette(colours);
    };
    paint();
    connect(&platform::DesktopAppearance::shared(), &platform::DesktopAppearance::changed, this, paint);
}

bool TrayHint::showAt(QPoint topLeft) {
    move(topLeft);
    show();
    if (isVisible()) QCoreApplication::instance()->installEventFilter(this);
    return isVisible();
}

void TrayHint::hideEvent(QHideEvent* event) {
    QCoreApplication::instance()->removeEventFilter(this);
    QWidget::hideEvent(event);
}

// Without a grab the hint learns only of presses in the program's own windows; one of them in
// another window (the menu, the guide) means the user turned to something else.
bool TrayHint::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && watched->isWindowType() &&
        watched != static_cast<QObject*>(windowHandle()))
        hide();
    return QWidget::eventFilter(watched, event);
}

}  // namespace quorvin::shell
