import QtQuick
import Quorvin.Guide
import QtQuick.Controls.Basic
import Quorvin.Interface

// The experience page's pause button: at least 112 × 36, its whole rounded shape clickable.
Button {
    id: button
    Accessible.onPressAction: button.clicked()
    property string symbol
    property string identifier

    objectName: identifier
    Accessible.name: text
    implicitWidth: Math.max(112, row.implicitWidth + 28)
    implicitHeight: 36
    padding: 0
    font.pixelSize: 13

    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            GuideSymbol {
                symbol: button.symbol
                size: 12
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: button.text
                font: button.font
                color: MenuStyle.primary
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    background: Rectangle {
        radius: 8
        color: MenuStyle.withAlpha(MenuStyle.primary, button.down ? 0.07 : 0.025)
        border.width: 1
        border.color: MenuStyle.withAlpha(MenuStyle.secondary, 0.25)
        FocusRing { control: button; cornerRadius: 8 }
    }
}
