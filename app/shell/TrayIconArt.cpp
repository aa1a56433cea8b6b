#include "app/shell/TrayIconArt.h"

#include <QColor>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <map>

namespace quorvin::shell {
namespace {

const QColor kDarkInk(0x1f, 0x1f, 0x1f);
const QColor kLightInk(0xf4, 0xf4, 0xf4);

// The drawing's shape at `size`, filled with `colour`.
QImage tinted(const QImage& shape, const QColor& colour) {
    QImage image = shape;
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    return image;
}

// The mark as an icon that is painted for whatever pixel size it is asked for, rather than scaled
// from the nearest of a few fixed sizes: an XEmbed tray's slot is as high as its panel, in device
// pixels.
class MarkEngine final : public QIconEngine {
public:
    MarkEngine(std::filesystem::path drawing, bool dark) : m_drawing(std::move(drawing)), m_dark(dark) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const int side = std::min(rect.width(), rect.height());
        if (side <= 0) return;
        const QPaintDevice* device = painter->device();
        const qreal ratio = device ? device->devicePixelRatio() : qApp->devicePixelRatio();
        const QImage& image = painted(qRound(side * ratio));
        if (image.isNull()) return;
        const QRect square(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(QRectF(square), image);
    }

    // `size` is in device pixels here (QIcon multiplies by the ratio before it asks).
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return side > 0 ? QPixmap::fromImage(painted(side)) : QPixmap();
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return QSize(side, side);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (const int size : TrayIconArt::kPixmapSizes) sizes.append(QSize(size, size));
        return sizes;
    }

    bool isNull() override { return painted(TrayIconArt::kPixmapSizes[0]).isNull(); }
    QString key() const override { return QStringLiteral("QuorvinMark"); }
    QIconEngine* clone() const override { return new MarkEngine(*this); }

private:
    MarkEngine(const MarkEngine&) = default;

    const QImage& painted(int pixels) {
        auto found = m_painted.find(pixels);
        if (found == m_painted.end())
            found = m_painted.emplace(pixels, TrayIconArt::paint(m_drawing, pixels, m_dark)).first;
        return found->second;
    }

    std::filesystem::path m_drawing;
    bool m_dark;
    std::map<int, QImage> m_painted;  // a tray asks for one or two sizes, again on every repaint
};

}  // namespace

std::filesystem::path TrayIconArt::themePath(const std::filesystem::path& prefix) {
    return prefix / "share/icons";
}

std::filesystem::path TrayIconArt::drawing(const std::filesystem::path& prefix) {
    return themePath(prefix) / "hicolor/scalable/apps" / (std::string(kIconName) + ".svg");
}

QImage TrayIconArt::paint(const std::filesystem::path& drawing, int size, bool darkAppearance) {
    // The rim grows with the icon (one pixel at panel sizes), and room is left for it all round.
    const int rim = std::max(1, (size + 11) / 22);
    const int inner = size - 2 * rim;
    const QIcon source(QString::fromStdString(drawing.string()));
    // Asked at a ratio of one: at the program's own ratio (2 with QT_SCALE_FACTOR=2) Qt would
    // return twice the pixels.
    const QImage shape =
        source.pixmap(QSize(inner, inner), 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (shape.isNull() || shape.size() != QSize(inner, inner)) return {};
    const QColor ink = darkAppearance ? kLightInk : kDarkInk;
    QColor rimColour = darkAppearance ? kDarkInk : kLightInk;
    rimColour.setAlphaF(0.75f);

    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QImage rimShape = tinted(shape, rimColour);
    for (int dx = -rim; dx <= rim; ++dx)
        for (int dy = -rim; dy <= rim; ++dy)
            if ((dx != 0 || dy != 0) && dx * dx + dy * dy <= rim * rim + 1) painter.drawImage(rim + dx, rim + dy, rimShape);
    // The ink covers the rim beneath it, so the rim shows only round the shape.
    painter.drawImage(rim, rim, tinted(shape, ink));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QList<QImage> TrayIconArt::pixmaps(const std::filesystem::path& drawing, bool darkAppearance) {
    QList<QImage> images;
    for (const int size : kPixmapSizes) {
        auto image = paint(drawing, size, darkAppearance);
        if (!image.isNull()) images.append(std::move(image));
    }
    return images;
}

QIcon TrayIconArt::icon(const std::filesystem::path& drawing, bool darkAppearance) {
    QIcon icon(new MarkEngine(drawing, darkAppearance));
    return icon.isNull() ? QIcon() : icon;
}

}  // namespace quorvin::shell
