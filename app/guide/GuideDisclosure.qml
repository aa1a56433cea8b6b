import QtQuick
import Quorvin.Guide
import QtQuick.Controls.Basic
import Quorvin.Interface

// A titled panel that opens and closes; its open state belongs to the caller.
Column {
    id: disclosure
    property string title
    property bool expanded: false
    default property alias content: body.data
    signal toggled()
    // The panel has opened and grown to its height: the caller scrolls it into view.
    signal opened()
    property bool opening: false
    onExpandedChanged: opening = expanded
    onHeightChanged: if (opening) { opening = false; opened() }
    Accessible.name: title
    leftPadding: 4
    rightPadding: 4

    Button {
        id: header
        Accessible.onPressAction: header.clicked()
        padding: 0
        Accessible.name: disclosure.title
        background: Item {}
        FocusRing { cornerRadius: 4 }
        contentItem: Row {
            spacing: 6
            GuideSymbol {
                anchors.verticalCenter: parent.verticalCenter
                symbol: "chevron.right"
                size: 9
                color: MenuStyle.secondary
                rotation: disclosure.expanded ? 90 : 0
            }
            Text {
                text: disclosure.title
                font.pixelSize: 13
                color: MenuStyle.primary
            }
        }
        onClicked: disclosure.toggled()
    }
    Column {
        id: body
        visible: disclosure.expanded
        width: disclosure.width - 8
    }
}
