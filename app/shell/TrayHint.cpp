#include "app/shell/TrayHint.h"

#include "app/interface/ViewAppearance.h"
#include "app/platform/DesktopAppearance.h"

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
    return isVisible();
}

}  // namespace quorvin::shell
