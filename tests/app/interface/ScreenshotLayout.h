#pragma once
// Checks of a rendered view, shared by the screenshot tests: no text runs past its row and no item
// lies outside the window (inside a clipping item, a scrolling page, an item may lie above or below
// the visible part, but never beside it); in English, no text a reader sees holds Chinese. The
// screenshots are taken in each language and each appearance of the desktop (light and dark).
#include "app/platform/DesktopAppearance.h"

#include <QQuickItem>
#include <QRectF>
#include <QRegularExpression>
#include <QString>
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

// Adds a fault for every shown item outside `bounds` (the window, in scene coordinates) and every
// text wider than its item.
inline void checkLayout(QQuickItem* item, const QRectF& bounds, const std::string& where,
                        std::vector<std::string>& faults) {
    if (!item->isVisible()) return;
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    if (shown(item)) {
        const QString name = item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                                          : item->objectName();
        if (!bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box))
            faults.push_back(where + ": " + name.toStdString() + " lies outside the window");
        if (item->inherits("QQuickText")) {
            const double contentWidth = item->property("contentWidth").toDouble();
            if (contentWidth > item->width() + 0.5)
                faults.push_back(where + ": text \"" + item->property("text").toString().toStdString() +
                                 "\" overflows its row (" + std::to_string(contentWidth) + " > " +
                                 std::to_string(item->width()) + ")");
        }
    }
    QRectF inner = bounds;
    if (item->clip()) {
        constexpr double far = std::numeric_limits<float>::max();
        inner = QRectF(box.left(), -far, box.width(), 2 * far);
    }
    for (QQuickItem* child : item->childItems()) checkLayout(child, inner, where, faults);
}

// Adds a fault for every visible text that holds a Chinese character, other than the language
// picker's own name for Chinese.
inline void checkEnglish(QQuickItem* item, const std::string& where, std::vector<std::string>& faults) {
    static const QRegularExpression chinese(QStringLiteral("[\\x{3000}-\\x{303f}\\x{3400}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    if (!item->isVisible()) return;
    if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit") || item->inherits("QQuickTextInput")) {
        const QString text = item->property("text").toString();
        if (text != QStringLiteral("简体中文") && chinese.match(text).hasMatch())
            faults.push_back(where + ": untranslated \"" + text.toStdString() + "\" (" +
                             (item->objectName().isEmpty() ? item->metaObject()->className()
                                                           : item->objectName().toStdString()) +
                             ")");
    }
    for (QQuickItem* child : item->childItems()) checkEnglish(child, where, faults);
}

}  // namespace quorvin::interface::screenshots
