#include "app/shell/TrayIconArt.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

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
    const QImage shape = source.pixmap(QSize(inner, inner)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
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
    QIcon icon;
    for (const auto& image : pixmaps(drawing, darkAppearance)) icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

}  // namespace quorvin::shell
