#pragma once
// Checks of a rendered view, shared by the screenshot tests: no text runs past its box or is cut short,
// and no item lies outside the window or is cut by a clipping parent (inside a scrolling page an item
// may lie above or below the visible part, but never beside it); in English, no text a reader sees or
// hears holds Chinese. The
// screenshots are taken in each language and each appearance of the desktop (light and dark). And
// the colours a scroll bar's thumb shows in, measured on the window's grab.
#include "app/platform/DesktopAppearance.h"

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace quorvin::interface::screenshots {

struct Rendering {
    const char* language;   // "zh-Hans" or "en"
    bool dark;
    // Part of the file names: "zh-Hans-light", "en-dark".
    std::string suffix() const { return std::string(language) + (dark ? "-dark" : "-light"); }
    // The test's name: "chinese_light", "english_dark".
    std::string name() const {
        return std::string(language[0] == 'z' ? "chinese" : "english") + (dark ? "_dark" : "_light");
    }
    friend void PrintTo(const Rendering& rendering, std::ostream* os) { *os << rendering.suffix(); }
};

inline const Rendering kRenderings[] = {{"zh-Hans", false}, {"zh-Hans", true}, {"en", false}, {"en", true}};

// The desktop's appearance every view of the test process follows, for the life of the object.
class RenderedAppearance {
public:
    explicit RenderedAppearance(bool dark) { platform::DesktopAppearance::shared().set({dark, false}); }
    ~RenderedAppearance() { platform::DesktopAppearance::shared().set({}); }
    RenderedAppearance(const RenderedAppearance&) = delete;
    RenderedAppearance& operator=(const RenderedAppearance&) = delete;
};

// Items a reader can see: visible, with an area, not fully transparent.
inline bool shown(const QQuickItem* item) {
    return item->isVisible() && item->width() > 0 && item->height() > 0 && item->opacity() > 0;
}

// Texts that end in an ellipsis by design when they are long: a name that comes from outside the
// program (the media application's), of any length, on its one line.
inline const QStringList kCutShortByDesign = {QStringLiteral("dailyMenu.mediaTitle")};

// Adds a fault for every shown item outside the area that shows it — the window (`bounds`, in scene
// coordinates), narrowed by every clipping parent — and for every text larger than its item or cut
// short (an ellipsis, a line limit). What a scrolling page holds may lie above or below the part it
// shows, never beside it.
inline void checkLayout(QQuickItem* item, const QRectF& bounds, const std::string& where,
                        std::vector<std::string>& faults) {
    if (!item->isVisible()) return;
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    if (shown(item)) {
        const QString name = item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                                          : item->objectName();
        const bool text = item->inherits("QQuickText");
        if (!bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box))
            faults.push_back(where + ": " + (text ? "text \"" + item->property("text").toString().toStdString() + "\""
                                                  : name.toStdString()) +
                             " lies outside the area that shows it");
        if (text) {
            const double contentWidth = item->property("contentWidth").toDouble();
            const double contentHeight = item->property("contentHeight").toDouble();
            if (contentWidth > item->width() + 0.5 || contentHeight > item->height() + 0.5)
                faults.push_back(where + ": text \"" + item->property("text").toString().toStdString() +
                                 "\" overflows its box (" + std::to_string(contentWidth) + " x " +
                                 std::to_string(contentHeight) + " in " + std::to_string(item->width()) + " x " +
                                 std::to_string(item->height()) + ")");
            if (item->property("truncated").toBool() && !kCutShortByDesign.contains(item->objectName()))
                faults.push_back(where + ": text \"" + item->property("text").toString().toStdString() +
                                 "\" is cut short");
        }
    }
    QRectF inner = bounds;
    if (item->inherits("QQuickFlickable") && item->property("interactive").toBool()) {
        constexpr double far = std::numeric_limits<float>::max();
        inner = QRectF(box.left(), -far, box.width(), 2 * far).intersected(QRectF(bounds.left(), -far, bounds.width(), 2 * far));
    } else if (item->clip()) {
        inner = bounds.intersected(box);
    }
    for (QQuickItem* child : item->childItems()) checkLayout(child, inner, where, faults);
}

// Adds a fault for every visible text, and every accessible name a screen reader reads, that holds
// a Chinese character, other than the language picker's own name for Chinese.
inline void checkEnglish(QQuickItem* item, const std::string& where, std::vector<std::string>& faults) {
    static const QRegularExpression chinese(QStringLiteral("[\\x{3000}-\\x{303f}\\x{3400}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    if (!item->isVisible()) return;
    const auto check = [&](const QString& text, const char* what) {
        if (text != QStringLiteral("简体中文") && chinese.match(text).hasMatch())
            faults.push_back(where + ": untranslated " + what + " \"" + text.toStdString() + "\" (" +
                             (item->objectName().isEmpty() ? item->metaObject()->className()
                                                           : item->objectName().toStdString()) +
                             ")");
    };
    if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit") || item->inherits("QQuickTextInput"))
        check(item->property("text").toString(), "text");
    // The item's Accessible attached object is one of its children.
    for (QObject* child : item->children())
        if (child->inherits("QQuickAccessibleAttached")) {
            check(child->property("name").toString(), "accessible name");
            check(child->property("description").toString(), "accessible description");
        }
    for (QQuickItem* child : item->childItems()) checkEnglish(child, where, faults);
}

// A vertical scroll bar's thumb as the window shows it: the colour in the middle of the thumb and
// the colour of the bar's own place past the thumb's end, below or above it (what the thumb lies
// on). Invalid when the thumb fills the bar.
struct ScrollThumbPixels {
    QColor thumb;
    QColor track;
};
inline ScrollThumbPixels scrollThumbPixels(QQuickWindow& window, QQuickItem& bar) {
    const auto* thumb = bar.property("contentItem").value<QQuickItem*>();
    if (!thumb) return {};
    const double below = bar.height() - (thumb->y() + thumb->height()), above = thumb->y();
    if (std::max(below, above) < 4) return {};
    const QImage image = window.grabWindow();
    // The grab does not say its pixels per point (2 at QT_SCALE_FACTOR=2); the window does.
    const double ratio = window.effectiveDevicePixelRatio();
    const auto pixel = [&](QPointF point) {
        const QPointF at = bar.mapToScene(point) * ratio;
        return image.pixelColor(int(at.x()), int(at.y()));
    };
    const double middle = thumb->x() + thumb->width() / 2;
    return {pixel({middle, thumb->y() + thumb->height() / 2}), pixel({middle, below >= above ? bar.height() - 2 : 2.0})};
}

}  // namespace quorvin::interface::screenshots
