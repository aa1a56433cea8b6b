#pragma once
// The program's windows around the two controllers: the daily menu (opened from the tray or by a
// second start) and, as they exist, the settings and guide windows, all on one Qt Quick engine
// made when the first of them opens. They read the delegate's models, so they are built after the
// delegate and taken down before it.
#include "app/shell/MenuWindow.h"
#include "app/shell/QuorvinAppDelegate.h"

#include <QObject>
#include <memory>

class QQmlEngine;

namespace quorvin::shell {

class ApplicationWindows : public QObject {
    Q_OBJECT
public:
    explicit ApplicationWindows(QuorvinAppDelegate& delegate, QObject* parent = nullptr);
    ~ApplicationWindows() override;

    MenuWindow& menu() { return *m_menu; }
    // What the delegate opens: the guide and the settings window.
    QuorvinAppDelegate::Windows forDelegate();
    // Hides every window; the program is ending.
    void closeAll();

signals:
    void quitRequested();

private:
    QQmlEngine& engine();

    QuorvinAppDelegate& m_delegate;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<MenuWindow> m_menu;
};

}  // namespace quorvin::shell
