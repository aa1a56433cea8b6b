import QtQuick
import Quorvin.Guide
import Quorvin.Interface

// What "终端兼容性" holds: which terminals the handoff returns to on this system, and its limits,
// as the way back's own routes decide them (GuideTables).
Column {
    id: compatibility
    objectName: "guide.terminalCompatibilityDetails"
    topPadding: 10
    spacing: 12

    Repeater {
        model: GuideTables.terminalCompatibilityRows()
        Column {
            required property var modelData
            width: compatibility.width
            spacing: 4
            Text { Accessible.role: Accessible.StaticText; Accessible.name: text; width: parent.width; wrapMode: Text.Wrap; text: Texts.localize(modelData.title); font.pixelSize: 13; font.weight: Font.Medium; color: MenuStyle.primary }
            Text { Accessible.role: Accessible.StaticText; Accessible.name: text; width: parent.width; wrapMode: Text.Wrap; text: modelData.list; font.pixelSize: 13; color: MenuStyle.primary }
            Text { Accessible.role: Accessible.StaticText; Accessible.name: text; width: parent.width; wrapMode: Text.Wrap; text: Texts.localize(modelData.text); font.pixelSize: 13; color: MenuStyle.secondary }
        }
    }
    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        objectName: "guide.terminalCompatibilityBoundary"
        width: parent.width
        wrapMode: Text.Wrap
        text: Texts.localize("适用于本机 CLI；SSH、tmux 等远程或复用环境尚未完整支持。")
        font.pixelSize: 13
        color: MenuStyle.secondary
    }
}
