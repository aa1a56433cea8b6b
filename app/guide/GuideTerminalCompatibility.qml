import QtQuick
import Quorvin.Guide
import Quorvin.Interface

// What "终端兼容性" holds: which terminals the handoff returns to on this system, and its limits.
// Only cmux can be told which surface to show; a terminal that names itself is brought forward as
// an application (under X11); Ghostty and the terminals known only by their tty cannot be brought
// forward at all, and the handoff says so.
Column {
    id: compatibility
    objectName: "guide.terminalCompatibilityDetails"
    topPadding: 10
    spacing: 12

    Repeater {
        model: [
            { title: "识别并返回对应会话", list: "cmux",
              text: "按当前会话调整声音，交接时返回对应终端、标签或分屏。" },
            { title: "识别并返回应用", list: "WezTerm · Warp · kitty · Alacritty · Zed",
              text: "在 X11 桌面上交接时返回应用窗口，由你选择具体会话。" },
            { title: "识别会话，需手动前往", list: "Ghostty · VS Code · Cursor · GNOME Terminal · Konsole",
              text: "Linux 上无法切换到对应终端、标签或分屏；交接时会提示你手动前往。" }
        ]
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
