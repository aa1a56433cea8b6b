pragma Singleton
import QtQuick
import Quorvin.Interface

// Colours and fonts of the menu and settings views, shared with the guide. The colours come from
// the views' one table in the desktop's appearance (light or dark, increased contrast) and change
// with it while the views are open.
QtObject {
    readonly property bool dark: Appearance.dark
    readonly property bool increasedContrast: Appearance.increasedContrast
    readonly property var colors: Appearance.colors

    readonly property color primary: colors.primary
    readonly property color secondary: colors.secondary
    readonly property color tertiary: colors.tertiary
    readonly property color background: colors.background
    readonly property color surface: colors.surface
    readonly property color card: colors.card
    readonly property color divider: colors.divider
    readonly property color scrollThumb: colors.scrollThumb
    readonly property color shadow: colors.shadow
    readonly property color switchTrack: colors.switchTrack
    readonly property color accent: colors.accent
    readonly property color accentInk: colors.accentInk
    readonly property color focusRing: colors.focusRing
    readonly property color updateAccent: colors.updateAccent
    readonly property color updateLabelActive: colors.updateLabelActive
    readonly property color orange: colors.orange
    readonly property color red: colors.red
    readonly property color green: colors.green
    readonly property color pink: colors.pink
    readonly property color purple: colors.purple
    readonly property color sparkBlue: colors.sparkBlue
    readonly property color badge: colors.badge
    readonly property string monospace: "monospace"

    function withAlpha(c, alpha) { return Qt.rgba(c.r, c.g, c.b, c.a * alpha) }
    function tone(name) {
        switch (name) {
        case "green": return green
        case "orange": return orange
        case "red": return red
        case "normal": return primary
        default: return secondary
        }
    }
}
