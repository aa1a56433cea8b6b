import QtQuick
import Quorvin.Guide
import Quorvin.Interface

// What "没有连接上？" holds: the assistant's warning or its numbered lines, then the pointer to the
// diagnostics.
Column {
    id: help
    property string tool
    property var presentation
    property bool hooksReviewed: false
    readonly property var content: GuideTables.helpContent(tool, presentation, hooksReviewed)
    topPadding: 10
    spacing: 10

    TextEdit {
        visible: help.content.warning.length > 0
        width: parent.width
        readOnly: true
        selectByMouse: true
        wrapMode: Text.Wrap
        text: Texts.localize(help.content.warning)
        font.pixelSize: 13
        color: MenuStyle.orange
    }
    Repeater {
        model: help.content.lines
        Text {
            required property string modelData
            required property int index
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: help.width
            wrapMode: Text.Wrap
            text: (index + 1) + ". " + Texts.localize(modelData)
            font.pixelSize: 13
            color: MenuStyle.secondary
        }
    }
    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        width: parent.width
        wrapMode: Text.Wrap
        text: Texts.localize(help.content.closing)
        font.pixelSize: 13
        color: MenuStyle.secondary
    }
}
