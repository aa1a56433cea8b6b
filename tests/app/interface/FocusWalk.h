#pragma once
// A keyboard walk of a window, shared by the menu's and the settings' screenshot tests: Tab moves
// the focus from control to control, and each control it reaches must look clearly different
// focused from the same control unfocused. The window is grabbed after every press; a control's
// area (with a margin for a ring drawn around it) is compared between the grab that shows it
// focused and the grabs just before and after, where the focus is elsewhere (taken where the control
// lay at each grab, so a page that scrolled to show the next control compares the same pixels). The grabs are saved
// as PNG files to look at, and each is checked for items outside the window.
#include "app/platform/DesktopAppearance.h"
#include "tests/app/interface/ScreenshotLayout.h"

#include <QAccessible>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quorvin::interface::focuswalk {

// The four looks a focus ring has to stand out in.
struct Look {
    bool dark;
    bool increasedContrast;
    std::string name() const {
        return std::string(dark ? "dark" : "light") + (increasedContrast ? "_increased_contrast" : "");
    }
    friend void PrintTo(const Look& look, std::ostream* os) { *os << look.name(); }
};
inline const Look kLooks[] = {{false, false}, {true, false}, {false, true}, {true, true}};

// The desktop's appearance every view of the test process follows, for the life of the object.
class LookOfTheDesktop {
public:
    explicit LookOfTheDesktop(const Look& look) { platform::DesktopAppearance::shared().set({look.dark, look.increasedContrast}); }
    ~LookOfTheDesktop() { platform::DesktopAppearance::shared().set({}); }
    LookOfTheDesktop(const LookOfTheDesktop&) = delete;
    LookOfTheDesktop& operator=(const LookOfTheDesktop&) = delete;
};

// How a control is named in a fault: its identifier, else its type and accessible name.
inline std::string describe(QQuickItem* item) {
    if (!item->objectName().isEmpty()) return item->objectName().toStdString();
    QString name;
    if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item))
        name = accessible->text(QAccessible::Name);
    return std::string(item->metaObject()->className()) + " \"" + name.toStdString() + "\"";
}

// Pixels of a control that differ clearly between two grabs: a channel apart by more than a
// quarter of its range. `local` is the part compared, in the control's own points; `atA` and `atB`
// are where the control's origin lay in the window at each grab (a page may have scrolled between).
// Only pixels inside both grabs count; `compared` says how many those were. `ratio` is the grabs'
// pixels per point (2 at QT_SCALE_FACTOR=2, which the grabs themselves do not say).
inline int clearlyChangedPixels(const QImage& a, QPointF atA, const QImage& b, QPointF atB, const QRectF& local,
                                double ratio, int& compared) {
    const QRect pixels = QRectF(local.x() * ratio, local.y() * ratio, local.width() * ratio, local.height() * ratio)
                             .toAlignedRect();
    const QPoint offsetA = (atA * ratio).toPoint(), offsetB = (atB * ratio).toPoint();
    int changed = 0;
    compared = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const QPoint pa = QPoint(x, y) + offsetA, pb = QPoint(x, y) + offsetB;
            if (!a.rect().contains(pa) || !b.rect().contains(pb)) continue;
            ++compared;
            const QRgb p = a.pixel(pa), q = b.pixel(pb);
            const int apart = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                        std::abs(qBlue(p) - qBlue(q))});
            if (apart > 64) ++changed;
        }
    return changed;
}

struct Stop {
    QQuickItem* item = nullptr;   // the control with the keyboard's focus then, if any
    QImage image;
    std::map<QQuickItem*, QPointF> origins;   // where each shown control lay in the window
};

class Walk {
public:
    // `where` names the walk in faults and in the files saved under `folder`.
    Walk(QQuickWindow& window, std::string where, QString folder, std::vector<std::string>& faults)
        : m_window(window), m_where(std::move(where)), m_folder(std::move(folder)), m_faults(faults) {
        QDir().mkpath(m_folder);
    }

    // Grabs the window as it is now, before the walk's first press.
    void start() { m_stops.push_back(grab()); }

    // Presses Tab up to `limit` times, until the focus comes back to a control it already reached;
    // `expected` names controls the walk must reach.
    void tabThrough(int limit, const std::vector<QString>& expected = {}) {
        std::vector<QQuickItem*> reached;
        for (int press = 0; press < limit; ++press) {
            QTest::keyClick(&m_window, Qt::Key_Tab);
            Stop stop = grab();
            if (!stop.item || std::find(reached.begin(), reached.end(), stop.item) != reached.end()) {
                m_stops.push_back(std::move(stop));
                break;
            }
            reached.push_back(stop.item);
            m_stops.push_back(std::move(stop));
        }
        for (const QString& name : expected)
            if (std::none_of(reached.begin(), reached.end(), [&](QQuickItem* item) { return item->objectName() == name; }))
                m_faults.push_back(m_where + ": Tab never reaches " + name.toStdString());
        if (reached.empty()) m_faults.push_back(m_where + ": Tab reaches no control");
    }

    // Adds the grab after a key other than Tab (Space opening a menu, Escape closing it).
    void press(Qt::Key key) {
        QTest::keyClick(&m_window, key);
        m_stops.push_back(grab());
    }

    // Checks every stop: the focused control differs clearly from itself unfocused in the grabs
    // next to it, by at least its perimeter in pixels (a ring one pixel wide all round).
    void check() {
        std::set<QQuickItem*> compared;
        for (size_t i = 0; i < m_stops.size(); ++i) {
            const Stop& stop = m_stops[i];
            if (!stop.item) continue;
            // The control and a margin for a ring drawn around it.
            const QRectF local = QRectF(0, 0, stop.item->width(), stop.item->height()).adjusted(-6, -6, 6, 6);
            const double ratio = m_window.effectiveDevicePixelRatio();
            int least = -1;
            for (const size_t other : {i - 1, i + 1}) {
                if (other >= m_stops.size() || m_stops[other].item == stop.item) continue;
                const auto there = m_stops[other].origins.find(stop.item);
                if (there == m_stops[other].origins.end()) continue;   // not shown then
                int compared = 0;
                const int changed = clearlyChangedPixels(stop.image, stop.origins.at(stop.item), m_stops[other].image,
                                                         there->second, local, ratio, compared);
                // Scrolled out of the window then: nothing to compare.
                if (compared < local.width() * local.height() * ratio * ratio * 0.9) continue;
                least = least < 0 ? changed : std::min(least, changed);
            }
            if (least < 0) continue;
            compared.insert(stop.item);
            const int needed = static_cast<int>(2 * (stop.item->width() + stop.item->height()) * ratio);
            if (least < needed)
                m_faults.push_back(m_where + ": " + describe(stop.item) + " looks the same focused and not (" +
                                   std::to_string(least) + " pixels differ, at least " + std::to_string(needed) +
                                   " expected); see " + fileOf(i).toStdString());
        }
        for (const Stop& stop : m_stops)
            if (stop.item && !compared.count(stop.item)) {
                m_faults.push_back(m_where + ": " + describe(stop.item) + " has no unfocused grab to compare with");
                compared.insert(stop.item);
            }
    }

    // Grabs the focused control as a click would leave it: focused, but not from the keyboard (for a
    // control no Tab leaves within its menu or dialog).
    void asIfClicked() {
        QQuickItem* item = m_window.activeFocusItem();
        if (!item || !isControl(item)) return;
        const QVariant reason = item->property("focusReason");
        item->setProperty("focusReason", int(Qt::MouseFocusReason));
        m_stops.push_back(grab());
        item->setProperty("focusReason", reason);
    }

    QQuickItem* focused() const { return m_window.activeFocusItem(); }

private:
    // "<walk>-07.png", "<walk>-07@2x.png" at twice the pixels per point.
    QString fileOf(size_t index) const {
        const double ratio = m_window.effectiveDevicePixelRatio();
        return m_folder + QStringLiteral("%1-%2%3.png")
                              .arg(QString::fromStdString(m_where))
                              .arg(index, 2, 10, QLatin1Char('0'))
                              .arg(ratio == 1 ? QString() : QStringLiteral("@%1x").arg(ratio));
    }

    Stop grab() {
        QTest::qWait(30);
        Stop stop;
        QQuickItem* item = m_window.activeFocusItem();
        if (item && isControl(item) && item->property("visualFocus").toBool()) stop.item = item;
        stop.image = m_window.grabWindow();
        note(m_window.contentItem(), stop.origins);
        if (!stop.image.save(fileOf(m_stops.size()))) m_faults.push_back(m_where + ": cannot save " + fileOf(m_stops.size()).toStdString());
        screenshots::checkLayout(m_window.contentItem(), QRectF(QPointF(0, 0), QSizeF(m_window.size())),
                                 m_where + " at " + (stop.item ? describe(stop.item) : std::string("start")), m_faults);
        return stop;
    }

    // A focus scope (the window's content, a popup, a sheet) is no control.
    static bool isControl(QQuickItem* item) {
        return item->inherits("QQuickControl") && !item->inherits("QQuickPopupItem");
    }
    static void note(QQuickItem* item, std::map<QQuickItem*, QPointF>& origins) {
        if (!screenshots::shown(item)) return;
        if (isControl(item)) origins[item] = item->mapToScene(QPointF(0, 0));
        for (QQuickItem* child : item->childItems()) note(child, origins);
    }

    QQuickWindow& m_window;
    std::string m_where;
    QString m_folder;
    std::vector<std::string>& m_faults;
    std::vector<Stop> m_stops;
};

}  // namespace quorvin::interface::focuswalk
