// The tray icon's painted pixmaps: on the dark and the light panels desktops use, whichever the
// desktop's appearance, the mark stands out (a plain black mark vanishes on a dark panel); the
// XEmbed tray's icon is painted for the pixels of its slot at any device pixel ratio.
#include "app/shell/TrayIconArt.h"
#include "tests/common/BuildTree.h"

#include <QApplication>
#include <QPainter>
#include <gtest/gtest.h>

namespace quorvin::shell {
namespace {

void ensureGuiApplication() {
    static int argc = 1;
    static char name[] = "tray_icon_art_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
}

// The image laid on a panel of one colour, and how many of its pixels differ clearly from it.
int standingOut(const QImage& image, const QColor& panel) {
    QImage shown(image.size(), QImage::Format_RGB32);
    shown.fill(panel);
    QPainter(&shown).drawImage(0, 0, image);
    int count = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (std::abs(qGray(shown.pixel(x, y)) - qGray(panel.rgb())) >= 90) ++count;
    return count;
}

// The mark's own colour: the middle of the ring's left side, which the drawing (64 units wide)
// fills from 6 to 14 units across at half height; the rim lies outside the drawing's square.
int inkGray(const QImage& image) {
    const int rim = (image.width() - int(image.width() * 58 / 64.0 + 0.5)) / 2;
    const double scale = (image.width() - 2 * rim) / 64.0;
    return qGray(image.pixel(rim + int(10 * scale), rim + int(32 * scale)));
}

struct Panel {
    const char* name;
    QColor colour;
};

TEST(TrayIconArt, theMarkStandsOutOnDarkAndLightPanelsInEitherAppearance) {
    ensureGuiApplication();
    const auto drawing = TrayIconArt::drawing(quorvin::testing::stageRoot());
    ASSERT_TRUE(std::filesystem::exists(drawing)) << drawing << " is staged where the theme is installed";
    const Panel panels[] = {{"GNOME's top bar", QColor(0, 0, 0)}, {"a dark panel", QColor(0x2b, 0x2b, 0x2b)},
                            {"a light panel", QColor(0xf6, 0xf5, 0xf4)}, {"a white panel", QColor(255, 255, 255)}};
    for (const bool dark : {false, true}) {
        const auto pixmaps = TrayIconArt::pixmaps(drawing, dark);
        ASSERT_EQ(pixmaps.size(), std::size(TrayIconArt::kPixmapSizes));
        for (const auto& image : pixmaps) {
            ASSERT_EQ(image.width(), image.height());
            SCOPED_TRACE(::testing::Message() << image.width() << " px, " << (dark ? "dark" : "light") << " desktop");
            for (const auto& panel : panels)
                EXPECT_GE(standingOut(image, panel.colour), image.width() * image.height() / 8) << panel.name;
            // The ink follows the desktop: dark on a light desktop, light on a dark one.
            if (image.width() >= 22) {
                if (dark) EXPECT_GT(inkGray(image), 200);
                else EXPECT_LT(inkGray(image), 60);
            }
        }
    }
}

// The XEmbed tray's icon in the slot the tray gives it, at the ratio of the screen: the mark is
// painted for just those device pixels (not a fixed size scaled into them), centred in the slot.
TEST(TrayIconArt, theTraysIconIsPaintedForItsSlotsOwnPixelsAtEachRatio) {
    ensureGuiApplication();
    const auto drawing = TrayIconArt::drawing(quorvin::testing::stageRoot());
    const struct {
        QSize slot;  // logical
        double ratio;
    } trays[] = {{QSize(22, 22), 1}, {QSize(22, 27), 2}, {QSize(24, 24), 1.5}, {QSize(27, 22), 2}};
    for (const bool dark : {false, true}) {
        const QIcon icon = TrayIconArt::icon(drawing, dark);
        ASSERT_FALSE(icon.isNull());
        for (const auto& [slot, ratio] : trays) {
            SCOPED_TRACE(::testing::Message() << slot.width() << "×" << slot.height() << " at " << ratio);
            QImage shown(slot * ratio, QImage::Format_ARGB32_Premultiplied);
            shown.fill(Qt::transparent);
            shown.setDevicePixelRatio(ratio);
            QPainter painter(&shown);
            icon.paint(&painter, QRect(QPoint(0, 0), slot));
            painter.end();

            const int side = std::min(slot.width(), slot.height());
            const int pixels = qRound(side * ratio);
            const QPoint corner = QPoint((slot.width() - side) / 2, (slot.height() - side) / 2) * ratio;
            const QImage expected = TrayIconArt::paint(drawing, pixels, dark);
            ASSERT_EQ(expected.size(), QSize(pixels, pixels));
            const QImage mark = shown.copy(QRect(corner, expected.size())).convertToFormat(QImage::Format_ARGB32);
            int differing = 0;
            for (int y = 0; y < pixels; ++y)
                for (int x = 0; x < pixels; ++x)
                    if (std::abs(qAlpha(mark.pixel(x, y)) - qAlpha(expected.pixel(x, y))) > 8 ||
                        std::abs(qGray(mark.pixel(x, y)) - qGray(expected.pixel(x, y))) > 8)
                        ++differing;
            EXPECT_LE(differing, pixels * pixels / 100) << "the mark painted for " << pixels << " px";
        }
    }
}

TEST(TrayIconArt, aDrawingThatCannotBeReadGivesNoPixmapsAndNoIcon) {
    ensureGuiApplication();
    EXPECT_TRUE(TrayIconArt::pixmaps("/nonexistent/mark.svg", false).isEmpty());
    EXPECT_TRUE(TrayIconArt::icon("/nonexistent/mark.svg", false).isNull());
}

}  // namespace
}  // namespace quorvin::shell
