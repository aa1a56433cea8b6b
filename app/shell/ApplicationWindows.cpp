#include "app/shell/ApplicationWindows.h"

#include <QCoreApplication>
#include <QQmlEngine>

namespace quorvin::shell {

ApplicationWindows::ApplicationWindows(QuorvinAppDelegate& delegate, QObject* parent)
    : QObject(parent), m_delegate(delegate) {
    m_menu = std::make_unique<MenuWindow>(
        MenuWindow::Models{&delegate.audioController(), &delegate.narrativeService(), &delegate.updater()},
        [this]() -> QQmlEngine& { return engine(); });
    connect(m_menu.get(), &MenuWindow::openGuideRequested, this,
            [this](bool connectionOnly, const QString& tool, bool rebuild) {
                m_delegate.showGuide(
                    {connectionOnly, tool.isEmpty() ? std::nullopt : std::optional(tool.toStdString()), rebuild});
            });
    connect(m_menu.get(), &MenuWindow::openSettingsRequested, this, [this] { m_delegate.showSettings(); });
    connect(m_menu.get(), &MenuWindow::quitRequested, this, &ApplicationWindows::quitRequested);
}

ApplicationWindows::~ApplicationWindows() {
    // Every window's content came from the engine: the windows go first.
    m_menu.reset();
    m_engine.reset();
}

QQmlEngine& ApplicationWindows::engine() {
    if (!m_engine) m_engine = std::make_unique<QQmlEngine>();
    return *m_engine;
}

QuorvinAppDelegate::Windows ApplicationWindows::forDelegate() {
    // The settings window and the guide window are not part of this build yet.
    return {};
}

void ApplicationWindows::closeAll() {
    m_menu->close();
}

}  // namespace quorvin::shell
