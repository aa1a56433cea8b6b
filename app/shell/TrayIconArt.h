#pragma once
// The tray icon's look. Panels that show icons by name get "com.quorvin.app-symbolic" from the
// icon theme folder installed with the program (<prefix>/share/icons, hicolor), which they
// recolour to suit themselves. Every other panel gets pixmaps the program paints from the same
// drawing: dark on a light desktop and light on a dark one, each with a thin rim of the other
// colour, so the mark stays visible when a panel's colour differs from the desktop's (GNOME's top
// bar is dark in both).
#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>

#include <filesystem>

namespace quorvin::shell {

struct TrayIconArt {
    static constexpr char kIconName[] = "com.quorvin.app-symbolic";
    // The sizes painted for panels that take pixmaps.
    static constexpr int kPixmapSizes[] = {16, 22, 24, 32, 48, 64};

    // <prefix>/share/icons: the theme folder that holds hicolor/scalable/apps/<kIconName>.svg.
    static std::filesystem::path themePath(const std::filesystem::path& prefix);
    // The drawing itself, <prefix>/share/icons/hicolor/scalable/apps/<kIconName>.svg.
    static std::filesystem::path drawing(const std::filesystem::path& prefix);

    // The mark painted `size` pixels square for a dark or a light desktop, whatever the program's
    // own device pixel ratio; a null image when the drawing cannot be read.
    static QImage paint(const std::filesystem::path& drawing, int size, bool darkAppearance);
    static QList<QImage> pixmaps(const std::filesystem::path& drawing, bool darkAppearance);
    // The mark for a tray the program paints itself (the XEmbed one): painted anew for the pixel
    // size and ratio it is drawn at, so the slot a tray gives it on a high-density screen gets a
    // sharp mark of just that size. A null icon when the drawing cannot be read.
    static QIcon icon(const std::filesystem::path& drawing, bool darkAppearance);
};

}  // namespace quorvin::shell
