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

QPoint menuWindowOrigin(const QRect& icon, const QRect& available, const QSize& window) {
    constexpr int margin = MenuWindow::kMargin;
    const auto clampX = [&](int x) {
        return std::clamp(x, available.left() + margin, std::max(available.left() + margin,
                                                                 available.right() + 1 - margin - window.width()));
    };
    const auto clampY = [&](int y) {
        return std::clamp(y, available.top() + margin, std::max(available.top() + margin,
                                                                available.bottom() + 1 - margin - window.height()));
    };
    if (!icon.isValid()) return {clampX(available.right() + 1 - margin - window.width()), available.top() + margin};
    const int x = clampX(icon.center().x() - window.width() / 2);
    const bool below = icon.center().y() < available.center().y();
    return {x, clampY(below ? icon.bottom() + 1 + margin : icon.top() - margin - window.height())};
}

namespace {

// The screen the menu opens on: the icon's, else the primary one.
QScreen* menuScreen(const QRect& icon) {
    QScreen* screen = icon.isValid() ? QGuiApplication::screenAt(icon.center()) : nullptr;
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
    const QScreen* screen = menuScreen(m_icon);
    if (!screen) return;
    const auto available = screen->availableGeometry();
    if (m_asMenu) {
        m_window->setPosition(menuWindowOrigin(m_icon, available, m_window->size()));
    } else {
        m_window->setPosition(available.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
    }
}

bool MenuWindow::open(const QRect& icon, bool asOrdinaryWindow) {
    if (!ensureContent()) return false;
    m_icon = icon;
    m_asMenu = !asOrdinaryWindow;
    // The height limit is the screen's the menu opens on now, which need not be the first one's.
    m_content->setProperty("menuHeightLimit", interface::menuHeightLimitForScreen(menuScreen(m_icon)));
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
