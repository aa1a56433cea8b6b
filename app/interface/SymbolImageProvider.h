#pragma once
// Draws our symbol icons in any colour: "image://symbol/<symbol name>?color=<#rrggbb[aa]>".
// The SVG files are one-colour shapes; the provider keeps their coverage and paints it in the
// asked colour, so a symbol follows the text style it stands beside.
#include <QQuickImageProvider>

namespace quorvin::interface {

class SymbolImageProvider : public QQuickImageProvider {
public:
    SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace quorvin::interface
