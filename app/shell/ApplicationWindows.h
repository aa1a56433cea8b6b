#pragma once
// The program's windows around the two controllers: the daily menu (opened from the tray or by a
// second start), the settings window and the onboarding guide, all on one Qt Quick engine made
// when the first of them opens; each window is made on its first request. They read the
// delegate's models, so they are built after the delegate and taken down before it.
#include "app/shell/MenuWindow.h"
#include "app/shell/QuorvinAppDelegate.h"

#include <QObject>
#include <memory>

class QQmlEngine;

namespace quorvin::guide {
class GuideWindowController;
}
namespace quorvin::platform {
class WorkspaceNotificationCenter;
}
namespace quorvin::settings {
class SettingsWindow;
}

namespace quorvin::shell {

class ApplicationWindows : public QObject {
    Q_OBJECT
public:
    // `workspace` tells the guide when the system goes to sleep.
    ApplicationWindows(QuorvinAppDelegate& delegate, platform::WorkspaceNotificationCenter* workspace,
                       QObject* parent = nullptr);
    ~ApplicationWindows() override;

    MenuWindow& menu() { return *m_menu; }
    guide::GuideWindowController& guide();
    settings::SettingsWindow& settings();
    // What the delegate opens: the guide and the settings window.
    QuorvinAppDelegate::Windows forDelegate();
    // Hides every window; the program is ending.
    void closeAll();

signals:
    void quitRequested();

private:
    QQmlEngine& engine();

    QuorvinAppDelegate& m_delegate;
    platform::WorkspaceNotificationCenter* const m_workspace;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<MenuWindow> m_menu;
    std::unique_ptr<settings::SettingsWindow> m_settings;
    std::unique_ptr<guide::GuideWindowController> m_guide;
};

}  // namespace quorvin::shell
