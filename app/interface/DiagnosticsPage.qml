import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Interface

// The diagnostics page: what the central controller knows about the receivers, the foreground
// terminal, the media and its sound, the agent event paths and each tool's connection, with the
// binding check, the retry of the old hook cleanup and the cue auditions.
Column {
    id: page
    objectName: "diagnostics.page"
    property QtObject audioController
    property QtObject narrative
    property bool diagnosticsOnly: true
    readonly property QtObject audio: audioController
    readonly property bool enabledState: narrative ? narrative.enabled === true : false

    leftPadding: 24
    rightPadding: 24
    topPadding: 24
    bottomPadding: 24
    spacing: 20
    readonly property real innerWidth: width - 48

    // Every row can be selected and copied, for a report, and is read by a screen reader.
    component Small: TextEdit {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        width: page.innerWidth
        readOnly: true
        selectByMouse: true
        wrapMode: Text.WordWrap
        font.pixelSize: 11
        color: MenuStyle.secondary
    }

    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        width: page.innerWidth
        text: Texts.localize("以下是本机技术信息，仅在排查问题时需要。请勿直接分享包含个人路径的完整记录。")
        wrapMode: Text.WordWrap
        font.pixelSize: 12
        color: MenuStyle.secondary
    }

    Column {
        objectName: "diagnostics.runtime"
        width: page.innerWidth
        spacing: 4
        Text { Accessible.role: Accessible.StaticText; Accessible.name: text; text: "Quorvin"; font.pixelSize: 13; font.weight: Font.DemiBold; color: MenuStyle.primary }
        Small { text: Texts.localize("运行信息"); font.pixelSize: 11 }
        Small {
            readonly property bool listening: page.audio ? page.audio.bridgeIsListening === true : false
            text: Texts.localize("最近事件：%@ · %@").replace("%@", page.audio ? Texts.localize(page.audio.lastCodexEventDescription || "") : "")
                  .replace("%@", listening ? Texts.localize("事件桥已就绪") : Texts.localize("事件桥不可用"))
            color: listening ? MenuStyle.secondary : MenuStyle.red
        }
        Small {
            text: page.audio ? Texts.localize(page.audio.foregroundSessionDescription || "") : ""
            font.family: MenuStyle.monospace
            color: page.audio && page.audio.focusedTerminalIsMapped ? MenuStyle.green : MenuStyle.secondary
        }
        Small {
            objectName: "diagnostics.terminalProbe"
            readonly property var probe: page.audio ? MenuTables.terminalProbe(page.audio.focusedTerminalSurfaceID,
                                                                               page.audio.registeredTerminalSurfaceIDs,
                                                                               page.audio.foregroundProbeDiagnostic || "")
                                                    : ({ text: "", tone: "secondary" })
            text: probe.text
            font.family: MenuStyle.monospace
            color: MenuStyle.tone(probe.tone)
        }
        Small {
            objectName: "diagnostics.appServer"
            readonly property var line: page.audio ? MenuTables.appServerLine(page.audio.focusedTerminalSurfaceID,
                                                                              page.audio.appServerDiagnostics) : ({})
            visible: line.text !== undefined
            text: Texts.format("App Server：%@", Texts.localize(line.text || ""))
            font.family: MenuStyle.monospace
            color: MenuStyle.tone(line.tone || "secondary")
        }
    }

    MediaDetails {
        width: page.innerWidth
        audioController: page.audio
        narrative: page.narrative
        diagnosticsOnly: page.diagnosticsOnly
    }

    Column {
        objectName: "diagnostics.agentEvents"
        width: page.innerWidth
        spacing: 8
        Text { Accessible.role: Accessible.StaticText; Accessible.name: text; text: Texts.localize("Agent 事件诊断"); font.pixelSize: 13; font.weight: Font.DemiBold; color: MenuStyle.primary }
        Repeater {
            model: page.audio ? MenuTables.agentEventRows(page.audio.appServerDiagnostics) : []
            Small {
                required property var modelData
                text: Texts.localize("终端 …%@ · %@").replace("%@", modelData.suffix).replace("%@", Texts.localize(modelData.text))
                color: MenuStyle.primary
            }
        }
        Small {
            visible: text.length > 0
            text: page.audio && page.audio.managedBridgeIssue ? Texts.localize(page.audio.managedBridgeIssue) : ""
            color: MenuStyle.orange
        }
        Small { text: page.audio ? Texts.localize(page.audio.claudeHealth || "") : "" }
        Small { text: page.audio ? Texts.localize(page.audio.sessionRecoveryStatus || "") : "" }
        Small {
            text: Texts.localize("CLI 登记接收器%@ · Hook 接收器%@")
                  .replace("%@", page.audio && page.audio.managedBridgeIsListening ? Texts.localize("就绪") : Texts.localize("未就绪"))
                  .replace("%@", page.audio && page.audio.bridgeIsListening ? Texts.localize("就绪") : Texts.localize("未就绪"))
        }
        Small {
            objectName: "diagnostics.blockedSessions"
            visible: page.audio ? page.audio.blockedSessionCount > 0 : false
            text: Texts.format("等待授权的会话：%lld", page.audio ? page.audio.blockedSessionCount : 0)
            color: MenuStyle.orange
        }
    }

    Column {
        objectName: "diagnostics.connections"
        width: page.innerWidth
        spacing: 4
        Repeater {
            model: ["codexCLI", "codexDesktop", "claudeCLI", "cursor"]
            Disclosure {
                id: tool
                required property string modelData
                objectName: "diagnostics.tool." + modelData
                width: page.innerWidth
                title: Texts.localize(MenuTables.toolDisplayName(modelData))
                Small { text: Texts.localize(page.supportSummary(tool.modelData)) }
                Repeater {
                    model: page.toolRows(tool.modelData)
                    Small {
                        required property var modelData
                        text: modelData.text
                        color: MenuStyle.tone(modelData.tone)
                    }
                }
                MenuButton {
                    visible: tool.modelData === "codexCLI" && page.audio && (page.audio.compatibilityIssue || "").length > 0
                    filled: true
                    text: Texts.localize("重试清理旧 Hook")
                    onClicked: page.audio.retryLegacyHookCleanup()
                }
            }
        }
    }

    Disclosure {
        objectName: "diagnostics.cues"
        width: page.innerWidth
        title: Texts.localize("提示音试听")
        enabled: page.enabledState
        Text { Accessible.role: Accessible.StaticText; Accessible.name: text; text: Texts.localize("提示音试听"); font.pixelSize: 12; font.weight: Font.DemiBold; color: MenuStyle.primary }
        Grid {
            columns: 2
            rowSpacing: 6
            columnSpacing: 8
            Repeater {
                model: [["completion", "完成提示"], ["permission", "授权提示"], ["resurfacing", "授权解除"],
                        ["error", "错误提示"], ["question", "提问提示"]]
                MenuButton {
                    required property var modelData
                    objectName: "diagnostics.cue." + modelData[0]
                    width: (page.innerWidth - 8) / 2
                    filled: true
                    text: Texts.format("试听%@", Texts.localize(modelData[1]))
                    onClicked: page.audio.playCue(modelData[0])
                }
            }
        }
        Small {
            text: Texts.localize("已接入的 AI 工具产生完成、报错、提问或授权事件时播放；按钮仅用于试听。")
            color: MenuStyle.tertiary
        }
    }

    function supportSummary(tool) { return MenuTables.toolSupportSummary(tool) }

    // The rows after a tool's summary: {text, tone}.
    function toolRows(tool) {
        var a = page.audio
        if (!a) return []
        var rows = []
        function add(text, tone) { rows.push({ text: text, tone: tone || "secondary" }) }
        if (tool === "codexCLI") {
            add(Texts.localize("只使用 App Server，不需要另装 Hook。异步提问不触发提醒，AI 仍可继续工作。"))
            add(Texts.localize("移除后停止监听，不结束正在执行的任务；旧终端保留直通原始 Codex 的兼容入口，新终端不再加载接入。"))
            if ((a.compatibilityIssue || "").length > 0) add(Texts.localize(a.compatibilityIssue), "red")
        } else if (tool === "codexDesktop") {
            add(Texts.localize("Codex 桌面端没有 Linux 版本，这台电脑上无法连接。在终端里使用 Codex 时，请连接 Codex CLI。"))
            add(Texts.localize(a.desktopExperimentStatus || ""))
            if ((a.desktopRuntimeIssue || "").length > 0) add(Texts.localize(a.desktopRuntimeIssue), "orange")
            if (a.desktopExperimentEnabled) {
                add(Texts.localize(a.desktopDependencyStatus || ""))
                add(Texts.localize("移除连接会停止接入，并请客户端卸载插件。正在执行的任务不会被结束；完成后重启客户端清除已加载的插件。"))
            }
        } else if (tool === "claudeCLI") {
            add(Texts.localize("连接后重启 Claude Code CLI，再发起普通任务。保留已有 Hook 和 API Key 配置；不是 Claude 桌面端接入。"))
            add(Texts.localize("移除仅撤去本应用配置。保留空响应脚本兼容未重启的客户端；旧记录转入本地备份，不再参与判断。"))
            add(Texts.localize(a.claudeCodeIntegrationStatus || ""))
        } else {
            add(Texts.localize("连接后在 Cursor 本机 Agent 发起普通任务；若没有事件，重启 Cursor 再试。只走 Hook，不需要辅助功能权限。"))
            add(Texts.localize("移除仅撤去本应用 Hook；禁用的辅助程序保留，供尚未重启的客户端安全退出，旧记录转入备份。"))
            add(Texts.localize(a.cursorIntegrationStatus || ""))
        }
        return rows
    }
}
