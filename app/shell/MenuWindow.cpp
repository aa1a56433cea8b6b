#include "app/shell/MenuWindow.h"

#include "app/interface/MenuBarContent.h"
#include "app/platform/Logging.h"
#include "app/shell/NativeMenuPresentationController.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <algorithm>

namespace quorvin::shell {

QPoint menuWindowOrigin(const QRect& anchor, const QRect& screen, const QRect& available, const QSize& window) {
    constexpr int margin = MenuWindow::kMargin;
    const auto clampX = [&](int x) {
        return std::clamp(x, available.left() + margin, std::max(available.left() + margin,
                                                                 available.right() + 1 - margin - window.width()));
    };
    const auto clampY = [&](int y) {
        return std::clamp(y, available.top() + margin, std::max(available.top() + margin,
                                                                available.bottom() + 1 - margin - window.height()));
    };
    if (!anchor.isValid()) {
        // Where trays usually sit, in the panel that reserves room: the right end of a top or a
        // bottom panel, the lower end of a side panel; the top right when no panel is known.
        const int right = clampX(available.right() + 1 - margin - window.width());
        const int lowest = clampY(available.bottom() + 1 - margin - window.height());
        if (available.top() == screen.top() && available.bottom() < screen.bottom()) return {right, lowest};
        if (available.top() == screen.top() && available.left() > screen.left())
            return {clampX(available.left() + margin), lowest};
        if (available.top() == screen.top() && available.right() < screen.right()) return {right, lowest};
        return {right, clampY(available.top() + margin)};
    }
    enum class Edge { top, bottom, left, right };
    const QPoint at = anchor.center();
    Edge panel;
    if (at.y() < available.top())
        panel = Edge::top;
    else if (at.y() > available.bottom())
        panel = Edge::bottom;
    else if (at.x() < available.left())
        panel = Edge::left;
    else if (at.x() > available.right())
        panel = Edge::right;
    else {
        // A panel that reserves no room (or none known): the screen edge the anchor is closest
        // to, where a side counts only when clearly closer than the top or bottom: by half, and
        // by more than the anchor's own size (panels are mostly horizontal, and a tray in a
        // corner touches two edges, one of them a pixel closer when its place was rounded from a
        // high-density screen's device pixels).
        const int top = anchor.top() - screen.top(), bottom = screen.bottom() - anchor.bottom();
        const int left = anchor.left() - screen.left(), right = screen.right() - anchor.right();
        const int vertical = std::min(top, bottom), side = std::min(left, right);
        const int extent = std::max(anchor.width(), anchor.height());
        if (2 * side < vertical && side + extent < vertical)
            panel = left <= right ? Edge::left : Edge::right;
        else
            panel = top <= bottom ? Edge::top : Edge::bottom;
    }
    switch (panel) {
    case Edge::top:
        return {clampX(at.x() - window.width() / 2), clampY(anchor.bottom() + 1 + margin)};
    case Edge::bottom:
        return {clampX(at.x() - window.width() / 2), clampY(anchor.top() - margin - window.height())};
    case Edge::left:
        return {clampX(anchor.right() + 1 + margin), clampY(at.y() - window.height() / 2)};
    case Edge::right:
        return {clampX(anchor.left() - margin - window.width()), clampY(at.y() - window.height() / 2)};
    }
    return {};
}

namespace {

// The screen the menu opens on: the anchor's (the icon or the click), else the primary one.
QScreen* menuScreen(const QRect& anchor) {
    QScreen* screen = anchor.isValid() ? QGuiApplication::screenAt(anchor.center()) : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

}  // namespace

MenuWindow::MenuWindow(Models models, std::function<QQmlEngine&()> engine, QObject* parent)
    : QObject(parent), m_models(models), m_engine(std::move(engine)) {}

MenuWindow::~MenuWindow() = default;

bool MenuWindow::ensureContent() {
    if (m_content) return true;
    m_window = std::make_unique<QQuickWindow>();
    m_window->setTitle(QStringLiteral("Quorvin"));
    QString error;
    m_content = interface::createMenuBarContent(
        m_engine(), *m_window, {m_models.audioController, m_models.narrative, m_models.updater}, {}, &error);
    if (!m_content) {
        qCWarning(platform::logCategory("Lifecycle")).noquote() << "the menu could not be made:" << error;
        m_window.reset();
        return false;
    }
    connect(m_content, SIGNAL(openGuideRequested(bool, QString, bool)), this,
            SIGNAL(openGuideRequested(bool, QString, bool)));
    connect(m_content, SIGNAL(openSettingsRequested()), this, SIGNAL(openSettingsRequested()));
    connect(m_content, SIGNAL(quitRequested()), this, SIGNAL(quitRequested()));
    // A menu closes when the user turns to something else.
    connect(m_window.get(), &QWindow::activeChanged, this, [this] {
        if (m_asMenu && m_window->isVisible() && !m_window->isActive()) m_window->hide();
    });
    // Its height follows the content: keep it in its place next to the icon.
    connect(m_window.get(), &QWindow::heightChanged, this, [this] {
        if (m_window->isVisible()) place();
    });
    NativeMenuPresentationController::shared().attach(m_window.get());
    qCInfo(platform::logCategory("Lifecycle")) << "menu window ready";
    return true;
}

void MenuWindow::place() {
    const QScreen* screen = menuScreen(m_anchor);
    if (!screen) return;
    const auto available = screen->availableGeometry();
    if (m_asMenu) {
        m_window->setPosition(menuWindowOrigin(m_anchor, screen->geometry(), available, m_window->size()));
    } else {
        m_window->setPosition(available.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
    }
}

bool MenuWindow::open(const QRect& anchor, bool asOrdinaryWindow) {
    if (!ensureContent()) return false;
    m_anchor = anchor;
    m_asMenu = !asOrdinaryWindow;
    // The height limit is the screen's the menu opens on now, which need not be the first one's.
    m_content->setProperty("menuHeightLimit", interface::menuHeightLimitForScreen(menuScreen(m_anchor)));
    m_window->setFlags(m_asMenu ? Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                : Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    place();
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
    return m_window->isVisible();
}

void MenuWindow::close() {
    if (m_window) m_window->hide();
}

bool MenuWindow::isVisible() const {
    return m_window && m_window->isVisible();
}

}  // namespace quorvin::shell
