import QtQuick
import Quorvin.Guide
import Quorvin.Interface

// What "终端兼容性" holds: which terminals and editors the handoff returns to, and its limits.
Column {
    id: compatibility
    objectName: "guide.terminalCompatibilityDetails"
    topPadding: 10
    spacing: 12

    Repeater {
        model: [
            { title: "识别并返回对应会话", list: "Ghostty · Terminal · iTerm2 · cmux",
              text: "按当前会话调整声音，交接时返回对应终端、标签或分屏。" },
            { title: "识别并返回应用", list: "VS Code · Cursor · Warp",
              text: "按应用内的 AI 工作状态调整声音；返回应用，由你选择具体会话。" }
        ]
        Column {
            required property var modelData
            width: compatibility.width
            spacing: 4
            Text { width: parent.width; wrapMode: Text.Wrap; text: Texts.localize(modelData.title); font.pixelSize: 13; font.weight: Font.Medium; color: MenuStyle.primary }
            Text { width: parent.width; wrapMode: Text.Wrap; text: modelData.list; font.pixelSize: 13; color: MenuStyle.primary }
            Text { width: parent.width; wrapMode: Text.Wrap; text: Texts.localize(modelData.text); font.pixelSize: 13; color: MenuStyle.secondary }
        }
    }
    Text {
        objectName: "guide.terminalCompatibilityBoundary"
        width: parent.width
        wrapMode: Text.Wrap
        text: Texts.localize("适用于本机 CLI；SSH、tmux 等远程或复用环境尚未完整支持。")
        font.pixelSize: 13
        color: MenuStyle.secondary
    }
}
