import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Interface

// A disclosure group: a title that opens and closes its content; closed at first.
Column {
    id: group
    property string title
    property bool expanded: false
    default property alias content: body.data
    spacing: 0

    AbstractButton {
        id: header
        Accessible.onPressAction: header.clicked()
        objectName: "disclosure.header"
        Accessible.name: group.title
        width: group.width
        height: 24
        hoverEnabled: true
        enabled: group.enabled
        background: Item {}
        contentItem: Row {
            spacing: 6
            Text {
                Accessible.ignored: true
                text: group.expanded ? "▾" : "▸"
                font.pixelSize: 11
                color: group.enabled ? MenuStyle.secondary : MenuStyle.tertiary
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: group.title
                font.pixelSize: 12
                color: group.enabled ? MenuStyle.primary : MenuStyle.tertiary
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        FocusRing { cornerRadius: 5 }
        onClicked: group.expanded = !group.expanded
    }
    Column {
        id: body
        visible: group.expanded
        width: group.width
        topPadding: 8
        spacing: 8
    }
}
