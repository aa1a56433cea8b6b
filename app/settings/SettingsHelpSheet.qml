import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Quorvin.Interface
import Quorvin.Settings

// A help sheet in front of the settings window: technical diagnostics, privacy notes or uninstall
// steps. It is a window of its own, modal for the settings window, because the diagnostics sheet is
// taller than the settings window. "完成" is its default button: Return closes the sheet, as do
// Escape and the window's own close button; each asks the view through `done`.
Window {
    id: sheet
    objectName: "settings.sheetWindow"
    property string topic
    property QtObject audio
    property QtObject narrative
    signal done()

    SettingsSupport { id: support }
    readonly property size sheetSize: support.sheetSize(topic)
    readonly property string heading: topic === "diagnostics" ? "技术诊断" : topic === "privacy" ? "隐私说明" : "卸载说明"

    width: sheetSize.width
    height: sheetSize.height
    minimumWidth: sheetSize.width
    maximumWidth: sheetSize.width
    minimumHeight: sheetSize.height
    maximumHeight: sheetSize.height
    flags: Qt.Dialog
    modality: Qt.WindowModal
    color: MenuStyle.background
    title: Texts.localize(heading)

    onClosing: (close) => { close.accepted = false; sheet.done() }
    onVisibleChanged: if (visible) { content.forceActiveFocus(); requestActivate() }

    FocusScope {
        id: content
        objectName: "settings.sheet." + sheet.topic
        Accessible.name: Texts.localize(sheet.heading)
        Accessible.role: Accessible.Dialog
        anchors.fill: parent
        focus: true
        Keys.onReturnPressed: sheet.done()
        Keys.onEnterPressed: sheet.done()
        Keys.onEscapePressed: sheet.done()

        Item {
            id: header
            width: parent.width
            height: 56
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                x: 20
                width: parent.width - done.width - 56
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.localize(sheet.heading)
                elide: Text.ElideRight
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: MenuStyle.primary
            }
            MenuButton {
                id: done
                objectName: "settings.sheetDone"
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                emphasized: true
                filled: true
                foreground: MenuStyle.accentInk
                fontWeight: Font.DemiBold
                horizontalPadding: 16
                text: Texts.localize("完成")
                background: Rectangle { radius: 8; color: done.pressed ? Qt.darker(MenuStyle.accent, 1.15) : MenuStyle.accent }
                onClicked: sheet.done()
            }
        }
        Rectangle { y: header.height; width: parent.width; height: 1; color: MenuStyle.divider }

        Loader {
            y: header.height + 1
            width: parent.width
            height: parent.height - header.height - 1
            active: sheet.visible
            sourceComponent: sheet.topic === "diagnostics" ? diagnostics : notes
        }
    }

    Component {
        id: diagnostics
        MenuBarContentView {
            audioController: sheet.audio
            narrative: sheet.narrative
            diagnosticsOnly: true
        }
    }

    // Each section: an optional heading and plain rows; `secondary` rows are in the secondary style.
    readonly property var sections: topic === "privacy" ? [
        { heading: "在你的电脑上处理", rows: [
            { text: "音频仅在本机实时处理，不保存、不上传、不转录。" },
            { text: "仅处理系统当前媒体应用的声音，无法单独处理浏览器中的某个标签页。" }] },
        { heading: "连接与诊断", rows: [
            { text: "只连接你选择的 AI 工具，读取工作状态所需的本机事件。连接记录留在本机，不自动发送诊断或使用统计。" },
            { text: "你可以随时停用 Quorvin，或在「AI 连接」中移除连接。" }] },
        { heading: "软件更新", rows: [
            { text: "仅当这份 Quorvin 配置了更新地址时才检查更新；开启「每日自动检查更新」后每日检查一次，可在「关于与帮助」中关闭。发现新版本时先下载并验证安装包，只在你选择「查看新版」或「检查更新…」后打开它。不发送使用统计或系统概况。" }] }
    ] : topic === "uninstall" ? [
        { heading: "卸载前", rows: [
            { text: "1. 在「AI 连接」中逐一移除已连接的工具，等待移除完成。" },
            { text: "2. 在「通用」中关闭登录时启动。" },
            { text: "3. 退出 Quorvin，再卸载应用。" }] },
        { heading: "", rows: [
            { text: "移除连接不会中断 AI 任务。任务结束后，请按提示重启相关工具，让移除生效。" },
            { text: "卸载后，Quorvin 的设置和连接配置备份仍会保留。无需删除 AI 工具的账号、对话或其他配置。", secondary: true }] }
    ] : []

    Component {
        id: notes
        ScrollView {
            id: scroll
            contentWidth: availableWidth
            // Nothing scrolls sideways: no invisible horizontal bar over the last line's clicks.
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ScrollBar.vertical.policy: contentHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            Column {
                width: scroll.availableWidth
                padding: 16
                spacing: 12
                Repeater {
                    model: sheet.sections
                    SettingsGroup {
                        required property var modelData
                        width: scroll.availableWidth - 32
                        heading: modelData.heading.length > 0 ? Texts.localize(modelData.heading) : ""
                        Repeater {
                            model: modelData.rows
                            Text {
                                required property var modelData
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                                width: parent ? parent.width : 0
                                text: Texts.localize(modelData.text)
                                wrapMode: Text.WordWrap
                                font.pixelSize: 12
                                lineHeight: 1.15
                                color: modelData.secondary === true ? MenuStyle.secondary : MenuStyle.primary
                            }
                        }
                    }
                }
            }
        }
    }
}
