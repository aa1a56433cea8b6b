import QtQuick
import Quorvin.Guide
import QtQuick.Controls.Basic
import Quorvin.Interface

// The guide's navigation button: prominent (white on the accent colour), tinted (accent on a faint
// accent) or plain; at least 112 × 36, a rounded rectangle that is also its hit shape, ringed
// while the keyboard has reached it.
Button {
    id: button
    Accessible.onPressAction: button.clicked()
    property bool prominent: false
    property bool tinted: false
    property string symbol
    property string identifier

    objectName: identifier
    Accessible.name: text
    implicitWidth: Math.max(112, label.implicitWidth + 32)
    implicitHeight: 36
    padding: 0
    opacity: !enabled ? 0.45 : down ? 0.8 : 1
    font.pixelSize: 14
    font.weight: prominent ? Font.DemiBold : Font.Normal
    readonly property color textColor: prominent ? MenuStyle.accentInk : tinted ? MenuStyle.accent : MenuStyle.withAlpha(MenuStyle.primary, 0.72)

    contentItem: Item {
        Row {
            id: label
            anchors.centerIn: parent
            spacing: 6
            GuideSymbol {
                visible: button.symbol.length > 0
                symbol: button.symbol
                size: 13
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
    background: Rectangle {
        radius: 8
        color: button.prominent ? MenuStyle.accent : button.tinted ? MenuStyle.withAlpha(MenuStyle.accent, 0.08) : "transparent"
        FocusRing { control: button; cornerRadius: 8; onAccent: button.prominent }
    }
}
