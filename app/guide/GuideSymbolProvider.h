#pragma once
// Draws the guide's symbols in any colour: "image://guidesymbol/<symbol name>?color=<#rrggbb[aa]>".
// The guide's own symbols come first; the menu's symbols are drawn by the menu's provider.
#include "app/interface/SymbolImageProvider.h"

namespace quorvin::guide {

class GuideSymbolProvider : public interface::SymbolImageProvider {
public:
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace quorvin::guide
