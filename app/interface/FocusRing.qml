import QtQuick
import Quorvin.Interface

// The keyboard focus of a control: a ring around it while the focus came from the keyboard (Tab,
// or a menu or dialog opened from the keyboard), none after a click. Placed inside the control it
// marks, above its background and content; `cornerRadius` is the control's own corner radius. Size
// and visibility come from MenuTables.focusRing, the colour from the appearance's table.
Rectangle {
    id: ring
    property real cornerRadius: 6
    readonly property var look: MenuTables.focusRing(parent ? parent.visualFocus === true : false,
                                                     MenuStyle.increasedContrast)

    Accessible.ignored: true
    visible: look.shown
    z: 100
    anchors.fill: parent
    anchors.margins: -look.outset
    radius: cornerRadius + look.outset
    color: "transparent"
    border.width: look.width
    border.color: MenuStyle.focusRing
}
