#pragma once
// The program's place on the desktop: the tray icon "QuorvinMark", its quit menu, the small hint
// that points at it, and the operations the menu presentation uses to open the daily menu next to
// the icon. The icon goes to a panel that speaks the StatusNotifierItem protocol when there is one,
// else to an XEmbed tray; either may start after the program, stop and come back, and the icon
// follows. The daily menu, the hint and the quit menu open next to the icon (or the point where
// its panel was clicked), on the side away from the panel.
#include <QMenu>
#include <QPoint>
#include <QRect>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>
#include <optional>

namespace quorvin::shell {

class MenuWindow;
class StatusNotifierItem;
class TrayHint;

class TrayPresence : public QObject {
    Q_OBJECT
public:
    static constexpr int kTrayCheckMilliseconds = 2000;

    explicit TrayPresence(MenuWindow& menu, QObject* parent = nullptr);
    ~TrayPresence() override;

    // Some panel shows the icon.
    bool trayVisible() const;
    // Opens the daily menu: at the tray when there is one, else as an ordinary window.
    bool openMenu(bool asOrdinaryWindow);
    bool showHint();
    void hideHint();

    // Whether the desktop is dark; the painted icon follows it. Light until told otherwise (the
    // desktop's colour-scheme reader calls this at start and on every change).
    void setDarkAppearance(bool dark);
    bool darkAppearance() const { return m_dark; }

private:
    void follow();
    void showIconIn(bool xembed);
    void applyIcon();
    QRect anchor() const;
    void noteClick(std::optional<QPoint> reported);
    void toggleMenu();
    void showQuitMenu();

    MenuWindow& m_menuWindow;
    QMenu m_menu;
    std::unique_ptr<StatusNotifierItem> m_item;
    std::unique_ptr<QSystemTrayIcon> m_tray;  // the XEmbed tray's icon, made when one is first found
    std::unique_ptr<TrayHint> m_hint;
    QTimer m_trayCheck;
    std::optional<QPoint> m_lastClick;
    bool m_dark = false;
};

}  // namespace quorvin::shell
