import QtQuick
import Quorvin.Guide
import QtQuick.Controls.Basic
import Quorvin.Interface

// A link-style button in the accent colour, optionally followed by a small symbol.
Button {
    id: button
    Accessible.onPressAction: button.clicked()
    property string identifier
    property string symbol
    objectName: identifier
    Accessible.name: text
    padding: 0
    background: Item {}
    FocusRing { cornerRadius: 4 }
    contentItem: Row {
        spacing: 4
        Text {
            text: button.text
            font.pixelSize: 13
            color: MenuStyle.accent
            opacity: button.down ? 0.7 : 1
        }
        GuideSymbol {
            visible: button.symbol.length > 0
            anchors.verticalCenter: parent.verticalCenter
            symbol: button.symbol
            size: 10
            color: MenuStyle.accent
        }
    }
}
