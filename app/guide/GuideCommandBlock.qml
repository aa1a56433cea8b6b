import QtQuick
import Quorvin.Guide
import QtQuick.Controls.Basic
import Quorvin.Interface

// The one command to run next, selectable, with a copy button that confirms for 2 seconds.
Rectangle {
    id: block
    objectName: "guide.commandBlock"
    Accessible.name: command
    property string command
    property QtObject actions
    implicitHeight: 44
    height: 44
    radius: 8
    color: MenuStyle.card
    border.width: 1
    border.color: MenuStyle.withAlpha(MenuStyle.primary, 0.1)

    TextEdit {
        objectName: "guide.commandText"
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        readOnly: true
        selectByMouse: true
        text: block.command
        font.pixelSize: 14
        font.family: MenuStyle.monospace
        color: MenuStyle.primary
    }
    Button {
        id: copy
        Accessible.onPressAction: copy.clicked()
        objectName: "guide.copyCommand"
        readonly property string label: Texts.localize(GuideTables.copyLabel(block.command, block.actions.commandCopied))
        Accessible.name: label
        ToolTip.visible: hovered
        ToolTip.text: label
        anchors.right: parent.right
        anchors.rightMargin: 5
        anchors.verticalCenter: parent.verticalCenter
        width: 34
        height: 34
        padding: 0
        background: Rectangle {
            radius: 8
            color: MenuStyle.withAlpha(MenuStyle.primary, copy.down ? 0.1 : 0.035)
            FocusRing { control: copy; cornerRadius: 8 }
        }
        contentItem: Item {
            GuideSymbol {
                anchors.centerIn: parent
                symbol: block.actions.commandCopied ? "checkmark" : "doc.on.doc"
                size: 14
                color: MenuStyle.secondary
            }
        }
        onClicked: block.actions.copyCommand(block.command)
    }
}
