pragma Singleton
import QtQuick

// Colours and fonts of the menu and settings views (light appearance), shared with the guide.
QtObject {
    readonly property color primary: "#1d1d1f"
    readonly property color secondary: "#6e6e73"
    readonly property color tertiary: "#a1a1a6"
    readonly property color background: "#f4f3f1"
    readonly property color divider: Qt.rgba(0, 0, 0, 0.1)
    readonly property color accent: Qt.rgba(0.81, 0.46, 0.24, 1)
    readonly property color updateAccent: Qt.rgba(0.55, 0.25, 0.08, 1)
    readonly property color orange: "#e07a10"
    readonly property color red: "#d7372b"
    readonly property color green: "#2e9d4a"
    readonly property color pink: "#f2507e"
    readonly property color purple: "#9a55d6"
    readonly property color sparkBlue: Qt.rgba(0.2, 0.47, 0.77, 1)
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
