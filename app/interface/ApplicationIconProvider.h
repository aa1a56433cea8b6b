#pragma once
// Application icons by their desktop entry's Icon value: "image://appicon/<theme name or path>".
#include <QQuickImageProvider>

namespace quorvin::interface {

class ApplicationIconProvider : public QQuickImageProvider {
public:
    ApplicationIconProvider() : QQuickImageProvider(QQuickImageProvider::Pixmap) {}
    QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace quorvin::interface
