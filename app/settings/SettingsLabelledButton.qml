import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Interface
import Quorvin.Settings

// A labelled row of a settings form whose control is one button; the button carries `buttonName`
// as its identifier.
Item {
    id: labelled
    property string label
    property string buttonTitle
    property string buttonName
    property string help
    property bool buttonEnabled: true
    signal clicked()
    readonly property alias button: button

    implicitHeight: Math.max(button.implicitHeight, title.implicitHeight)
    width: parent ? parent.width : implicitWidth

    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        id: title
        width: parent.width - button.width - 12
        anchors.verticalCenter: parent.verticalCenter
        text: labelled.label
        wrapMode: Text.WordWrap
        font.pixelSize: 13
        color: MenuStyle.primary
    }
    MenuButton {
        id: button
        objectName: labelled.buttonName
        Accessible.description: labelled.label
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        filled: true
        implicitHeight: 28
        horizontalPadding: 10
        enabled: labelled.buttonEnabled
        text: labelled.buttonTitle
        toolTipText: labelled.help
        onClicked: labelled.clicked()
    }
}
