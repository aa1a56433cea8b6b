/*
 * Splits the id into symbol and colour, draws the symbol's SVG on a transparent image of the
 * target size and then tints it. An unknown symbol leaves the image fully transparent.
 */
#include "app/interface/SymbolImageProvider.h"

#include "app/interface/SymbolIcons.h"

#include <QColor>
#include <QImageReader>
#include <QPainter>
#include <QUrlQuery>

namespace quorvin::interface {

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const int query = id.indexOf(QLatin1Char('?'));
    const QString symbol = query < 0 ? id : id.left(query);
    QColor color(Qt::black);
    if (query >= 0) {
        const QUrlQuery items(id.mid(query + 1));
        // Full decoding turns "%23" back into the "#" a hex colour needs; a text QColor cannot
        // read leaves black in place.
        const QColor asked(items.queryItemValue(QStringLiteral("color"), QUrl::FullyDecoded));
        if (asked.isValid()) color = asked;
    }
    const QSize target = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(32, 32);
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (const auto file = symbolIconFile(symbol.toStdString())) {
        QImageReader reader(QStringLiteral(":/quorvin/icons/") + QString::fromStdString(*file));
        reader.setScaledSize(target);
        const QImage shape = reader.read();
        QPainter painter(&image);
        painter.drawImage(0, 0, shape);
        // SourceIn keeps the alpha drawn so far and replaces the colour, so smooth edges stay
        // smooth.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    if (size) *size = image.size();
    return image;
}

}  // namespace quorvin::interface
