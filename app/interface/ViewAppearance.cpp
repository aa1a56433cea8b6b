#include "app/interface/ViewAppearance.h"

#include <array>

namespace quorvin::interface {
namespace {

struct ColorEntry {
    std::string_view name;
    QRgb light;
    QRgb dark;
    QRgb lightContrast = 0;   // 0: the same as without increased contrast
    QRgb darkContrast = 0;
};

constexpr QRgb srgb(double red, double green, double blue) {
    return qRgb(static_cast<int>(red * 255 + 0.5), static_cast<int>(green * 255 + 0.5), static_cast<int>(blue * 255 + 0.5));
}

// Light values are the views' own; dark ones take the desktop's dark surfaces with text and signal
// colours lightened to keep their contrast. The update button's accent and the refined sound bars
// carry the values their design gives for each appearance; the product's accent (the master
// switch's tint) is one colour in both.
constexpr std::array kColors{
    ColorEntry{"primary", qRgb(0x1d, 0x1d, 0x1f), qRgb(0xf2, 0xf2, 0xf4), qRgb(0x00, 0x00, 0x00), qRgb(0xff, 0xff, 0xff)},
    ColorEntry{"secondary", qRgb(0x6e, 0x6e, 0x73), qRgb(0xa1, 0xa1, 0xa6), qRgb(0x48, 0x48, 0x4c), qRgb(0xd0, 0xd0, 0xd4)},
    ColorEntry{"tertiary", qRgb(0xa1, 0xa1, 0xa6), qRgb(0x6e, 0x6e, 0x73), qRgb(0x6e, 0x6e, 0x73), qRgb(0xa1, 0xa1, 0xa6)},
    ColorEntry{"background", qRgb(0xf4, 0xf3, 0xf1), qRgb(0x1f, 0x1e, 0x1d)},
    // Popups, callouts and menus raised above the background.
    ColorEntry{"surface", qRgb(0xfb, 0xfb, 0xfa), qRgb(0x2a, 0x29, 0x28)},
    // Cards and grouped rows: the platform's control background.
    ColorEntry{"card", qRgb(0xff, 0xff, 0xff), qRgb(0x2c, 0x2b, 0x2a)},
    // The band of a list's row the pointer or the keyboard is on: the primary text stays on it.
    ColorEntry{"rowHighlight", qRgb(0xe6, 0xe5, 0xe3), qRgb(0x3d, 0x3c, 0x3a), qRgb(0xd2, 0xd1, 0xce), qRgb(0x4a, 0x48, 0x46)},
    // A scroll bar's thumb, which the style draws at 75 % opacity: it stands out by 3:1 from the
    // background, the surface and the cards it may lie on, where the tertiary ink does not.
    ColorEntry{"scrollThumb", qRgb(0x5f, 0x5f, 0x64), qRgb(0x9a, 0x9a, 0x9f), qRgb(0x48, 0x48, 0x4c), qRgb(0xb4, 0xb4, 0xb9)},
    ColorEntry{"divider", qRgba(0, 0, 0, 26), qRgba(0xff, 0xff, 0xff, 31), qRgba(0, 0, 0, 82), qRgba(0xff, 0xff, 0xff, 102)},
    ColorEntry{"shadow", qRgb(0, 0, 0), qRgb(0, 0, 0)},
    ColorEntry{"switchTrack", qRgba(0, 0, 0, 41), qRgba(0xff, 0xff, 0xff, 56), qRgba(0, 0, 0, 92), qRgba(0xff, 0xff, 0xff, 110)},
    ColorEntry{"accent", srgb(0.81, 0.46, 0.24), srgb(0.81, 0.46, 0.24)},
    // The keyboard focus ring: the accent, darker on light surfaces and lighter on dark ones, so
    // that it stands out from them by more than 4:1 and from the accent of a switch it surrounds;
    // stronger still with increased contrast.
    ColorEntry{"focusRing", srgb(0.70, 0.36, 0.15), srgb(0.93, 0.62, 0.40), srgb(0.55, 0.25, 0.08), srgb(0.98, 0.72, 0.49)},
    // Text and glyphs on the accent and on the signal colours.
    ColorEntry{"accentInk", qRgb(0xff, 0xff, 0xff), qRgb(0xff, 0xff, 0xff)},
    ColorEntry{"updateAccent", srgb(0.55, 0.25, 0.08), srgb(0.98, 0.72, 0.49)},
    ColorEntry{"updateLabelActive", qRgb(0xff, 0xff, 0xff), qRgb(0, 0, 0)},
    ColorEntry{"sparkBlue", srgb(0.2, 0.47, 0.77), srgb(0.47, 0.68, 0.91)},
    ColorEntry{"orange", qRgb(0xe0, 0x7a, 0x10), qRgb(0xf5, 0xa0, 0x43)},
    ColorEntry{"red", qRgb(0xd7, 0x37, 0x2b), qRgb(0xff, 0x6a, 0x5c)},
    ColorEntry{"green", qRgb(0x2e, 0x9d, 0x4a), qRgb(0x43, 0xc4, 0x63)},
    ColorEntry{"pink", qRgb(0xf2, 0x50, 0x7e), qRgb(0xff, 0x6e, 0x98)},
    ColorEntry{"purple", qRgb(0x9a, 0x55, 0xd6), qRgb(0xbd, 0x86, 0xee)},
    // The command-line badge of the guide's tool icons: a fixed dark grey in both.
    ColorEntry{"badge", srgb(0.2, 0.2, 0.2), srgb(0.2, 0.2, 0.2)},
};

QColor pick(const ColorEntry& entry, platform::Appearance appearance) {
    QRgb value = appearance.dark ? entry.dark : entry.light;
    if (appearance.increasedContrast) {
        const QRgb stronger = appearance.dark ? entry.darkContrast : entry.lightContrast;
        if (stronger != 0) value = stronger;
    }
    return QColor::fromRgba(value);
}

}  // namespace

QColor viewColor(std::string_view name, platform::Appearance appearance) {
    for (const auto& entry : kColors)
        if (entry.name == name) return pick(entry, appearance);
    return {};
}

QVariantMap viewColors(platform::Appearance appearance) {
    QVariantMap colors;
    for (const auto& entry : kColors)
        colors.insert(QString::fromLatin1(entry.name.data(), static_cast<qsizetype>(entry.name.size())),
                      pick(entry, appearance));
    return colors;
}

ListRowColors listRowColors(bool highlighted, platform::Appearance appearance) {
    // The list lies on a popup's surface; its text keeps the primary ink whichever row it is on,
    // where Qt's own rows switch to the accent's white ink.
    return {viewColor("primary", appearance), viewColor(highlighted ? "rowHighlight" : "surface", appearance)};
}

ViewAppearance::ViewAppearance(QObject* parent) : QObject(parent) {
    connect(&platform::DesktopAppearance::shared(), &platform::DesktopAppearance::changed, this, &ViewAppearance::changed);
}

bool ViewAppearance::dark() const {
    return platform::DesktopAppearance::shared().dark();
}

bool ViewAppearance::increasedContrast() const {
    return platform::DesktopAppearance::shared().increasedContrast();
}

QVariantMap ViewAppearance::colors() const {
    return viewColors(platform::DesktopAppearance::shared().appearance());
}

QVariantMap ViewAppearance::listRow(bool highlighted, bool dark, bool increasedContrast) const {
    const auto colors = listRowColors(highlighted, {dark, increasedContrast});
    return {{QStringLiteral("text"), colors.text}, {QStringLiteral("row"), colors.row}};
}

}  // namespace quorvin::interface
