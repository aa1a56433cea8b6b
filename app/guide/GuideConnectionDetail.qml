import QtQuick
import Quorvin.Guide
import QtQuick.Controls.Basic
import Quorvin.Interface

// One tool's connection: the three steps, then the success block or the action card with its one
// action, and the help panels. Everything shown is derived from the tool's presentation; the view
// state (copied, panels open, hooks reviewed, Cursor opening) lives here and starts afresh per tool.
Column {
    id: detail
    objectName: "guide.connectionDetail"
    property Item view
    property string tool
    readonly property QtObject audio: view.audio
    readonly property var presentation: view.presentations[tool]

    property bool helpExpanded: false
    property bool desktopHooksReviewed: false
    property bool terminalCompatibilityExpanded: false

    readonly property var assistant: GuideTables.assistant(tool, presentation, desktopHooksReviewed)
    readonly property string desktopOpenIssue: audio && audio.desktopOpenIssue ? audio.desktopOpenIssue : ""
    readonly property var card: GuideTables.detailCard(tool, presentation, desktopHooksReviewed, detailActions.cursorOpening,
                                                       desktopOpenIssue.length > 0, detailActions.cursorOpenError.length > 0)
    spacing: 12

    GuideConnectionActions { id: detailActions }

    // Observers of the derived assistant (not of its first value).
    property int lastPhase: -1
    property int lastPrimary: -1
    property string lastReload: ""
    onAssistantChanged: {
        if (lastPhase >= 0 && assistant.phase !== lastPhase) {
            detailActions.clearCommandCopied()
            desktopHooksReviewed = false
            if (!assistant.showsHelp) helpExpanded = false
        }
        if (lastPrimary >= 0 && assistant.primaryAction !== lastPrimary) {
            detailActions.clearCommandCopied()
            detailActions.clearCursorOpenError()
        }
        lastPhase = assistant.phase
        lastPrimary = assistant.primaryAction
    }
    readonly property string pluginReload: presentation && presentation.desktopPluginReload ? presentation.desktopPluginReload : ""
    onPluginReloadChanged: if (lastPhase >= 0) desktopHooksReviewed = false
    Component.onCompleted: {
        lastPhase = assistant.phase
        lastPrimary = assistant.primaryAction
    }

    // Re-detection with the executable the user chose, or none.
    function retryHost(executable) {
        if (!audio) return
        switch (GuideTables.prepareCall(tool, presentation, audio.desktopRemovalInProgress === true)) {
        case "connectCodexCLI": audio.connectCodexCLI(executable); break
        case "installDesktopConnection": audio.installDesktopConnection(); break
        case "setClaudeCodeIntegrationEnabled": audio.setClaudeCodeIntegrationEnabled(true, executable); break
        case "setCursorIntegrationEnabled": audio.setCursorIntegrationEnabled(true); break
        }
    }

    GuideConnectionProgress {
        width: parent.width
        tool: detail.tool
        presentation: detail.presentation
        hooksReviewed: detail.desktopHooksReviewed
        topPadding: 8
        bottomPadding: 10
    }

    // Brings a help panel that just opened into view: below the visible part it would open unseen.
    RevealFocus { id: panels; flickable: scroll.contentItem }
    function reveal(item) { panels.revealOpened(item) }

    ScrollView {
        id: scroll
        width: parent.width
        height: 338 - y
        readonly property bool scrolls: contentHeight > height
        // The bar lies over the content: while it shows, the content keeps out of its way.
        rightPadding: scrolls ? ScrollBar.vertical.width + 4 : 0
        contentWidth: availableWidth
        // Nothing scrolls sideways: no invisible horizontal bar over the last line's clicks.
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        clip: true
        ScrollBar.vertical.policy: scrolls ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

        Column {
            width: scroll.availableWidth
            spacing: 16
            // Room below the last control for its focus ring, which the view cannot scroll past.
            bottomPadding: MenuTables.focusRing(true, true, true).outset

            // Success block.
            Column {
                objectName: "guide.connectionSuccess"
                visible: detail.card.success
                width: parent.width
                topPadding: 34
                bottomPadding: 34
                spacing: 16
                GuideSymbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    symbol: "checkmark.circle.fill"
                    size: 38
                    color: MenuStyle.green
                }
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: Texts.localize(detail.card.actionTitle)
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                    color: MenuStyle.primary
                }
            }

            // Action card.
            Rectangle {
                objectName: "guide.actionCard"
                visible: !detail.card.success
                width: parent.width
                height: cardColumn.implicitHeight + 40
                radius: 18
                color: MenuStyle.withAlpha(MenuStyle.accent, 0.06)

                Column {
                    id: cardColumn
                    x: 20
                    y: 20
                    width: parent.width - 40
                    spacing: 14

                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: Texts.localize(detail.card.actionTitle)
                        font.pixelSize: 20
                        font.weight: Font.DemiBold
                        color: MenuStyle.primary
                    }
                    Column {
                        objectName: "guide.desktopSetupInstructions"
                        visible: detail.card.desktopInstructions.length > 0
                        width: parent.width
                        spacing: 8
                        Repeater {
                            model: detail.card.desktopInstructions
                            Text {
                                required property string modelData
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                                width: parent.width
                                wrapMode: Text.Wrap
                                text: Texts.localize(modelData)
                                font.pixelSize: 14
                                color: MenuStyle.secondary
                            }
                        }
                    }
                    TextEdit {
                        width: parent.width
                        readOnly: true
                        selectByMouse: true
                        wrapMode: Text.Wrap
                        text: Texts.localize(detail.card.actionGuidance)
                        font.pixelSize: 14
                        color: MenuStyle.secondary
                    }
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        visible: detail.card.limitedSupportNote
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: Texts.localize("有限支持：暂无授权／提问提醒。")
                        font.pixelSize: 13
                        color: MenuStyle.secondary
                    }

                    // The primary action.
                    Loader {
                        width: parent.width
                        sourceComponent: {
                            switch (detail.card.primary) {
                            case "actions": return actionsButton
                            case "retryHost": return retryBlock
                            case "command": return commandBlock
                            case "none": return null
                            default: return plainButton
                            }
                        }
                    }

                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        visible: detail.card.showsDesktopOpenIssue
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: Texts.localize(detail.desktopOpenIssue)
                        font.pixelSize: 13
                        color: MenuStyle.orange
                    }
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        objectName: "guide.openCursorError"
                        visible: detail.card.showsCursorOpenError
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: Texts.localize(detailActions.cursorOpenError)
                        font.pixelSize: 13
                        color: MenuStyle.orange
                    }
                    GuideLinkButton {
                        visible: detail.card.hooksLabel.length > 0
                        identifier: detail.card.hooksIdentifier
                        text: Texts.localize(detail.card.hooksLabel)
                        onClicked: detail.desktopHooksReviewed = detail.card.hooksReviewedValue
                    }
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        visible: detail.card.followUpHint.length > 0
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: Texts.localize(detail.card.followUpHint)
                        font.pixelSize: 13
                        color: MenuStyle.secondary
                    }
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        objectName: "guide.setupCompletionNote"
                        visible: detail.card.configurationNote.length > 0
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: Texts.localize(detail.card.configurationNote)
                        font.pixelSize: 13
                        color: MenuStyle.secondary
                    }
                }
            }

            GuideDisclosure {
                id: helpDisclosure
                objectName: "guide.connectionHelp"
                visible: detail.card.showsHelp
                width: parent.width
                title: Texts.localize("没有连接上？")
                expanded: detail.helpExpanded
                onToggled: detail.helpExpanded = !detail.helpExpanded
                onOpened: Qt.callLater(detail.reveal, helpDisclosure)
                GuideHelpContent {
                    width: parent.width
                    tool: detail.tool
                    presentation: detail.presentation
                    hooksReviewed: detail.desktopHooksReviewed
                }
            }
            GuideDisclosure {
                id: compatibilityDisclosure
                objectName: "guide.terminalCompatibility"
                visible: detail.card.showsTerminalCompatibility
                width: parent.width
                title: Texts.localize("终端兼容性")
                expanded: detail.terminalCompatibilityExpanded
                onToggled: detail.terminalCompatibilityExpanded = !detail.terminalCompatibilityExpanded
                onOpened: Qt.callLater(detail.reveal, compatibilityDisclosure)
                GuideTerminalCompatibility { width: parent.width }
            }
        }
    }

    Component {
        id: actionsButton
        // The menu's connect button for this tool, in the guide's prominent style.
        Item {
            implicitHeight: connect.visible ? 36 : 0
            ConnectButton {
                id: connect
                audio: detail.audio
                tool: detail.tool
                implicitWidth: Math.max(112, label.implicitWidth + 32)
                implicitHeight: 36
                padding: 0
                contentItem: Text {
                    id: label
                    text: connect.text
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: MenuStyle.accentInk
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 8
                    color: MenuStyle.withAlpha(MenuStyle.accent, connect.down ? 0.8 : 1)
                    FocusRing { control: connect; cornerRadius: 8; onAccent: true }
                }
            }
        }
    }
    Component {
        id: plainButton
        Item {
            implicitHeight: 36
            GuideNavigationButton {
                prominent: true
                tinted: true
                identifier: detail.card.primaryIdentifier
                text: Texts.localize(detail.card.primaryLabel)
                enabled: !(detail.card.primary === "openCursor" && detailActions.cursorOpening)
                onClicked: {
                    switch (detail.card.primary) {
                    case "openDesktopPlugin": detail.audio.openDesktopPluginPage(); break
                    case "updateDesktopPlugin": detail.audio.updateDesktopPlugin(); break
                    case "retryDesktopConnection": detail.audio.installDesktopConnection(); break
                    case "openCursor": detailActions.openCursor(); break
                    }
                }
            }
        }
    }
    Component {
        id: retryBlock
        Column {
            spacing: 10
            Row {
                spacing: 12
                GuideNavigationButton {
                    prominent: true
                    tinted: true
                    identifier: "guide.retryHost"
                    text: Texts.localize("重新检测")
                    onClicked: detail.retryHost("")
                }
                GuideLinkButton {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: detail.card.showsInstallLink
                    identifier: "guide.officialInstallPage"
                    text: Texts.localize(detail.card.installLabel)
                    symbol: "arrow.up.right"
                    onClicked: Qt.openUrlExternally(detail.card.installAddress)
                }
            }
            GuideLinkButton {
                visible: detail.card.showsLocateExecutable
                identifier: "guide.locateCLI"
                text: Texts.localize("选择可执行文件…")
                onClicked: {
                    var path = detailActions.chooseExecutable(detail.card.locateMessage)
                    if (path.length > 0) detail.retryHost(path)
                }
            }
        }
    }
    Component {
        id: commandBlock
        GuideCommandBlock {
            command: detail.card.command
            actions: detailActions
        }
    }
}
