import QtQuick
import Quorvin.Interface

// The keyboard focus of a control: a ring around it while the focus came from the keyboard (Tab,
// or a menu or dialog opened from the keyboard), none after a click. Placed inside the control it
// marks, or inside the shape that fills it (then `control` names the control, whose visualFocus
// decides), above its background and content; `cornerRadius` is the shape's own corner radius and
// `onAccent` says that the shape is filled with an accent, from which the ring keeps further away.
// Size and visibility come from MenuTables.focusRing, the colour from the appearance's table.
// While it shows, the control lies above its siblings, so a close neighbour never covers part of
// the ring.
Rectangle {
    id: ring
    property Item control: parent
    property real cornerRadius: 6
    property bool onAccent: false
    // Whether the keyboard is on the control: its visualFocus, or for a row the keyboard moves to
    // without giving it the focus (a drop-down list's rows), what its list says.
    property bool keyboardFocus: control ? control.visualFocus === true : false
    readonly property var look: MenuTables.focusRing(keyboardFocus, MenuStyle.increasedContrast, onAccent)

    Accessible.ignored: true
    visible: look.shown
    z: 100
    anchors.fill: parent
    anchors.margins: -look.outset
    radius: cornerRadius + look.outset
    color: "transparent"
    border.width: look.width
    border.color: MenuStyle.focusRing

    Binding {
        target: ring.control
        property: "z"
        value: 1
        when: ring.look.shown
    }
}
