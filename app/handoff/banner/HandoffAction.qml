// One of the banner's two buttons: white and medium weight when primary, translucent otherwise.
// Given a focus ring (the guide's banner, inside the user's own focused window), it is a Tab stop
// that Return, Enter and Space press; without one (the live banner over the user's work) the
// keyboard never reaches it.
import QtQuick

Rectangle {
    id: action
    property bool primary: false
    // The secondary button's fill and label, stronger under increased contrast.
    property real fillOpacity: 0.12
    property real textOpacity: 0.85
    property real cornerRadius: 14
    property string label
    property string count
    // A ring like the interface's FocusRing (`control`, `cornerRadius`, `onAccent`), or none.
    property Component focusRing: null
    readonly property bool keyboardReachable: focusRing !== null
    // Only Tab gives a reachable action the focus (a click does not), so its focus always shows.
    readonly property bool visualFocus: keyboardReachable && activeFocus
    signal clicked()

    width: row.implicitWidth + 24
    height: 28
    radius: cornerRadius
    color: primary ? "white" : Qt.rgba(1, 1, 1, fillOpacity)
    opacity: tap.pressed ? 0.65 : 1
    Accessible.role: Accessible.Button
    Accessible.focusable: keyboardReachable
    Accessible.onPressAction: action.clicked()
    activeFocusOnTab: keyboardReachable
    Keys.enabled: keyboardReachable
    Keys.onPressed: (event) => {
        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter && event.key !== Qt.Key_Space) return
        event.accepted = true
        if (!event.isAutoRepeat) action.clicked()
    }

    Row {
        id: row
        anchors.centerIn: parent
        Text {
            text: action.label
            color: action.primary ? "black" : Qt.rgba(1, 1, 1, action.textOpacity)
            font.pixelSize: 13
            font.weight: action.primary ? Font.Medium : Font.Normal
        }
        Text {
            visible: action.count.length > 0
            text: action.count
            color: "black"
            font.pixelSize: 13
            font.weight: Font.Medium
            font.family: "monospace"
        }
    }
    TapHandler {
        id: tap
        onTapped: action.clicked()
    }
    Loader {
        anchors.fill: parent
        z: 100
        sourceComponent: action.focusRing
        onLoaded: {
            item.control = action
            item.cornerRadius = Qt.binding(() => action.cornerRadius)
            item.onAccent = Qt.binding(() => action.primary)
        }
    }
}
