import QtQuick
import Quorvin.Interface
import Quorvin.Settings

// One section of a grouped settings form: an optional heading, rows on a rounded card, an
// optional footer.
Column {
    id: group
    property string heading
    property string footer
    property string footerObjectName
    default property alias rows: card.data
    spacing: 6

    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        visible: group.heading.length > 0
        width: group.width
        text: group.heading
        wrapMode: Text.WordWrap
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: MenuStyle.secondary
        leftPadding: 4
    }
    Rectangle {
        width: group.width
        height: card.implicitHeight + 20
        radius: 9
        color: MenuStyle.card
        border.color: MenuStyle.divider
        Column {
            id: card
            x: 14
            y: 10
            width: parent.width - 28
            spacing: 10
        }
    }
    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        objectName: group.footerObjectName
        visible: group.footer.length > 0
        width: group.width
        text: group.footer
        wrapMode: Text.WordWrap
        font.pixelSize: 11
        color: MenuStyle.secondary
        leftPadding: 4
        rightPadding: 4
    }
}
