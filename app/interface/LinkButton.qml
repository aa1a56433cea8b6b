import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Interface

// A plain caption-size text button.
AbstractButton {
    id: button
    Accessible.onPressAction: button.clicked()
    property color color: MenuStyle.secondary
    hoverEnabled: true
    padding: 0
    font.pixelSize: 11
    contentItem: Text {
        text: button.text
        font.pixelSize: button.font.pixelSize
        font.underline: button.hovered
        color: button.enabled ? button.color : MenuStyle.tertiary
    }
    background: Item {}
    FocusRing { cornerRadius: 3 }
}
