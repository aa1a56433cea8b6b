/*
 * Loads an absolute path as a file and looks up other ids in the icon theme; an icon that cannot
 * be found becomes a transparent pixmap, so the view still receives an image.
 */
#include "app/interface/ApplicationIconProvider.h"

#include <QIcon>

namespace quorvin::interface {

QPixmap ApplicationIconProvider::requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) {
    const QSize target = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(64, 64);
    const QIcon icon = id.startsWith(QLatin1Char('/')) ? QIcon(id) : QIcon::fromTheme(id);
    QPixmap pixmap = icon.isNull() ? QPixmap() : icon.pixmap(target);
    if (pixmap.isNull()) {
        pixmap = QPixmap(target);
        pixmap.fill(Qt::transparent);
    }
    if (size) *size = pixmap.size();
    return pixmap;
}

}  // namespace quorvin::interface
