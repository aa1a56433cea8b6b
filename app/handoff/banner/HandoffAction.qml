// One of the banner's two buttons: white and medium weight when primary, translucent otherwise.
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
    signal clicked()

    width: row.implicitWidth + 24
    height: 28
    radius: cornerRadius
    color: primary ? "white" : Qt.rgba(1, 1, 1, fillOpacity)
    opacity: tap.pressed ? 0.65 : 1
    Accessible.role: Accessible.Button
    Accessible.onPressAction: action.clicked()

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
}
