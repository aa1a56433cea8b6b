#pragma once
// The program's place on the desktop: the tray icon "QuorvinMark" (where the desktop has a tray),
// its quit entry, the small hint that points at it, and the operations the menu presentation uses
// to open the daily menu window next to the icon.
#include <QMenu>
#include <QSystemTrayIcon>
#include <memory>

namespace quorvin::shell {

class MenuWindow;
class TrayHint;

class TrayPresence : public QObject {
    Q_OBJECT
public:
    explicit TrayPresence(MenuWindow& menu, QObject* parent = nullptr);
    ~TrayPresence() override;

    bool trayVisible() const { return m_tray && m_tray->isVisible(); }
    // Opens the daily menu: at the tray when there is one, else as an ordinary window.
    bool openMenu(bool asOrdinaryWindow);
    bool showHint();
    void hideHint();
    QSystemTrayIcon* tray() const { return m_tray.get(); }

private:
    MenuWindow& m_menuWindow;
    QMenu m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<TrayHint> m_hint;
};

}  // namespace quorvin::shell
