import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Interface

// The media and sound details, shared by the diagnostics page and the source-details popover;
// the binding check appears only on the diagnostics page.
Column {
    id: details
    objectName: "diagnostics.mediaDetails"
    property QtObject audioController
    property QtObject narrative
    property bool diagnosticsOnly: false
    readonly property QtObject audio: audioController
    readonly property bool hasSource: audio !== null && audio.externalSource !== undefined && audio.externalSource !== null
                                      && Object.keys(audio.externalSource).length > 0

    spacing: 8

    component Caption: TextEdit {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        width: details.width
        readOnly: true
        selectByMouse: true
        wrapMode: Text.WordWrap
        font.pixelSize: 11
        color: MenuStyle.primary
    }

    Text { Accessible.role: Accessible.StaticText; Accessible.name: text; text: Texts.localize("媒体与声音详情"); font.pixelSize: 13; font.weight: Font.DemiBold; color: MenuStyle.primary }
    Caption {
        text: details.audio && details.audio.externalSource && details.audio.externalSource.name
              ? Texts.localize(details.audio.externalSource.name) : Texts.localize("声音效果尚未连接")
    }
    Caption { text: details.audio ? Texts.localize(details.audio.automaticSourceStatus || "") : "" }
    Caption {
        text: details.audio && details.audio.externalConnectionStatus ? Texts.localize(details.audio.externalConnectionStatus.detail || "") : ""
    }
    Caption {
        visible: text.length > 0
        text: details.audio && details.audio.cueEngineError ? Texts.localize(details.audio.cueEngineError) : ""
        color: MenuStyle.orange
    }
    Caption { text: Texts.localize("只跟随系统媒体应用；暂停／播放指令不代表实际状态已确认。进程归属不明确时保留原声，不扩大捕获。") }
    Caption {
        text: Texts.format("内部保护：%@", MenuTables.sortedJoined(details.narrative && details.narrative.protectedMediaApplications
                                                                  ? details.narrative.protectedMediaApplications : []))
    }
    Caption {
        readonly property var excluded: details.audio && details.audio.excludedMediaApps ? details.audio.excludedMediaApps : []
        visible: excluded.length > 0
        text: Texts.format("历史用户排除：%@", MenuTables.sortedJoined(excluded))
    }
    Caption { text: Texts.localize("仅处理选定应用，不保存、不上传。浏览器可能包含多个标签页。") }

    Column {
        visible: details.diagnosticsOnly
        width: parent.width
        spacing: 8
        MenuButton {
            objectName: "diagnostics.checkAudioBinding"
            filled: true
            readonly property bool running: details.audio ? details.audio.audioBindingCheckInProgress === true : false
            enabled: !running && details.hasSource
            text: running ? Texts.localize("检查中…") : Texts.localize("检查当前音频连接")
            onClicked: details.audio.runAudioBindingCheck()
        }
        Caption { text: Texts.localize("只读取一次连接信息，不改变播放。"); color: MenuStyle.secondary }
        Disclosure {
            visible: details.audio && (details.audio.audioBindingCheckResult || "").length > 0
            width: parent.width
            title: Texts.localize("本次音频连接检查")
            Caption {
                text: details.audio ? Texts.localize(details.audio.audioBindingCheckResult || "") : ""
                font.family: MenuStyle.monospace
            }
        }
    }
    Disclosure {
        id: records
        readonly property var lines: details.audio && details.audio.externalDiagnostics ? details.audio.externalDiagnostics : []
        visible: lines.length > 0
        width: parent.width
        title: Texts.localize("最近音源连接记录（最多 12 条）")
        Caption { text: records.lines.join("\n\n"); font.family: MenuStyle.monospace }
        Caption { text: Texts.localize("仅记录连接、设备与音频计数；不记录媒体标题或音频内容。") }
    }
}
