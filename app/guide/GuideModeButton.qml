import QtQuick
import Quorvin.Guide
import QtQuick.Controls.Basic
import Quorvin.Interface

// A content-mode button of the picker: the selected one on the control background with a faint
// border and shadow; the others bare until pressed.
Button {
    id: button
    Accessible.onPressAction: button.clicked()
    property bool selected: false
    property string symbol
    property string identifier

    objectName: identifier
    Accessible.name: text
    Accessible.checked: selected
    implicitHeight: 38
    padding: 0
    opacity: down ? 0.75 : 1
    font.pixelSize: 15
    font.weight: Font.Medium
    readonly property color textColor: selected ? MenuStyle.primary : MenuStyle.secondary

    contentItem: Item {
        Row {
            anchors.centerIn: parent
            spacing: 6
            GuideSymbol {
                symbol: button.symbol
                size: 15
                color: button.textColor
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: button.text
                font: button.font
                color: button.textColor
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    background: Item {
        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 1
            radius: 8
            visible: button.selected
            color: MenuStyle.withAlpha(MenuStyle.shadow, 0.08)
        }
        Rectangle {
            anchors.fill: parent
            radius: 8
            color: button.selected ? MenuStyle.card : button.down ? MenuStyle.withAlpha(MenuStyle.primary, 0.06) : "transparent"
            border.width: button.selected ? 1 : 0
            border.color: MenuStyle.withAlpha(MenuStyle.primary, 0.06)
        }
        FocusRing { control: button; cornerRadius: 8 }
    }
}
