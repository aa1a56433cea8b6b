/*
 * Draws a symbol from the guide's own SVG resources in the requested colour, and leaves names
 * without such a file to the base provider.
 */
#include "app/guide/GuideSymbolProvider.h"

#include <QColor>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QUrlQuery>

namespace quorvin::guide {

QImage GuideSymbolProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const int query = id.indexOf(QLatin1Char('?'));
    QString file = query < 0 ? id : id.left(query);
    // Resource names use dashes: "arrow.up?color=red" looks for arrow-up.svg. The fallback still
    // receives the untouched id, query included.
    file.replace(QLatin1Char('.'), QLatin1Char('-'));
    const QString path = QStringLiteral(":/quorvin/guide/symbols/") + file + QStringLiteral(".svg");
    if (!QFile::exists(path)) return interface::SymbolImageProvider::requestImage(id, size, requestedSize);

    QColor color(Qt::black);
    if (query >= 0) {
        // Full decoding turns "%23ff0000" into "#ff0000"; a missing or invalid colour leaves
        // black.
        const QColor asked(QUrlQuery(id.mid(query + 1)).queryItemValue(QStringLiteral("color"), QUrl::FullyDecoded));
        if (asked.isValid()) color = asked;
    }
    const QSize target = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(32, 32);
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QImageReader reader(path);
    // Set before reading, so the SVG is rendered at the target size.
    reader.setScaledSize(target);
    QPainter painter(&image);
    painter.drawImage(0, 0, reader.read());
    // SourceIn keeps the drawn alpha and replaces the colour, so the file's own colours don't
    // matter.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    if (size) *size = image.size();
    return image;
}

}  // namespace quorvin::guide
