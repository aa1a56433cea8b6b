#pragma once
// The daily menu's window: frameless, 360 wide, as tall as the menu's content wants (up to the
// height limit of its screen), shown next to the tray icon that opened it and hidden again when it
// loses the focus, like a menu. On desktops without a tray it opens as an ordinary window instead.
// The window is made on the first opening, with the engine the application's windows share (asked
// for only then), so a program whose menu is never opened carries neither.
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace quorvin::shell {

// Where a window opened from the tray goes (the daily menu, the hint, the quit menu): next to
// `anchor` (the tray icon's place, or the point a panel was clicked at), on the side away from the
// panel it belongs to, wholly inside the available area. The panel is the band of `screen` outside
// `available` that holds the anchor; a panel that reserves no room is the screen edge nearest to
// the anchor. Without an anchor, next to where trays usually sit: the right end of a top or bottom
// panel, the lower end of a side panel, the top right corner when no panel reserves room.
QPoint menuWindowOrigin(const QRect& anchor, const QRect& screen, const QRect& available, const QSize& window);

class MenuWindow : public QObject {
    Q_OBJECT
public:
    static constexpr int kMargin = 4;

    struct Models {
        QObject* audioController = nullptr;
        QObject* narrative = nullptr;
        QObject* updater = nullptr;
    };

    MenuWindow(Models models, std::function<QQmlEngine&()> engine, QObject* parent = nullptr);
    ~MenuWindow() override;

    // Shows the menu next to `anchor` (the tray icon's place on the screen or the point its panel
    // was clicked at; invalid when unknown) as a menu, or as an ordinary window; false when the
    // content could not be made.
    bool open(const QRect& anchor, bool asOrdinaryWindow);
    void close();
    bool isVisible() const;
    QQuickWindow* window() const { return m_window.get(); }
    QQuickItem* content() const { return m_content; }

signals:
    void openGuideRequested(bool connectionOnly, const QString& initialTool, bool rebuild);
    void openSettingsRequested();
    void quitRequested();

private:
    bool ensureContent();
    void place();

    const Models m_models;
    const std::function<QQmlEngine&()> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem* m_content = nullptr;
    QRect m_anchor;
    bool m_asMenu = true;
};

}  // namespace quorvin::shell
