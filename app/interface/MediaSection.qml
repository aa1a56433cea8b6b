import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Quorvin.Interface

// The media section: the row of the media owner with play and pause, the issue callout, the
// sound-issue block and the source-details popover. Its feedback flags live only while shown.
Column {
    id: section
    objectName: "dailyMenu.media"

    required property Item menu
    readonly property alias sourceDetailsPopup: detailsPopup
    readonly property QtObject audio: menu.audioController
    readonly property QtObject narrative: menu.narrative
    readonly property bool enabledState: narrative ? narrative.enabled : false
    readonly property string owner: audio && audio.currentMediaOwner ? audio.currentMediaOwner : ""
    // {name, iconName, runs} of the owner's application, from the host's lookup when there is one.
    // Whether that application still runs changes without the owner changing: it is looked up
    // again every two seconds while the menu shows, and right before it is opened.
    property int applicationReads: 0
    readonly property var application: {
        void applicationReads
        return owner.length > 0 && menu.mediaApplications ? menu.mediaApplications.lookUp(owner) : ({})
    }
    Timer {
        interval: 2000
        repeat: true
        running: section.Window.window ? section.Window.window.visible : false
        onTriggered: section.applicationReads += 1
    }

    // View-local feedback state.
    property string mediaActionMessage
    property bool showSourceDetails: false
    property string submittedMediaAction
    property string submittedMediaFeedbackID
    property bool sourceFeedback: false
    property int sourceFeedbackID: 0
    // The open request whose answer still counts; 0 when none.
    property int openRequest: 0

    readonly property var row: MenuTables.mediaRow({
        owner: owner, applicationName: application.name || "", applicationRuns: application.runs === true,
        hasIcon: (application.iconName || "").length > 0, enabled: enabledState })
    readonly property string issue: MenuTables.mediaIssue({
        mediaActionMessage: mediaActionMessage, mediaFailure: narrative ? narrative.mediaFailure : ({}),
        handoffFailure: narrative ? narrative.handoffFailure : "", enabled: enabledState })
    readonly property string issueID: narrative && narrative.mediaFailure && narrative.mediaFailure.id
                                      ? narrative.mediaFailure.id : ""
    readonly property var feedback: narrative && narrative.manualMediaFeedback ? narrative.manualMediaFeedback : ({})
    readonly property string emphasizedAction: feedback.phase === "sending" ? feedback.action : submittedMediaAction
    readonly property var soundIssue: MenuTables.soundIssue(enabledState, audio ? audio.externalConnectionStatus : ({}))

    spacing: 10

    onOwnerChanged: {
        mediaActionMessage = ""
        openRequest = 0
    }
    onFeedbackChanged: {
        var submitted = feedback.phase === "submitted"
        submittedMediaAction = submitted ? feedback.action : ""
        submittedMediaFeedbackID = submitted ? (feedback.requestID || "") : ""
    }
    onSubmittedMediaFeedbackIDChanged: {
        if (submittedMediaFeedbackID.length > 0) feedbackTimer.restart()
        else feedbackTimer.stop()
    }
    Component.onDestruction: {
        submittedMediaAction = ""
        submittedMediaFeedbackID = ""
        sourceFeedback = false
        sourceFeedbackID += 1
    }

    Timer {
        id: feedbackTimer
        interval: 800
        onTriggered: section.submittedMediaAction = ""
    }
    Timer {
        id: sourceTimer
        interval: 800
        property int generation: -1
        onTriggered: if (generation === section.sourceFeedbackID) section.sourceFeedback = false
    }

    function openMediaApplication() {
        mediaActionMessage = ""
        applicationReads += 1
        if (!row.canOpen || !menu.mediaApplications) {
            mediaActionMessage = "媒体应用已退出，等待新的来源。"
            openRequest = 0
            return
        }
        // The player answers on a later turn; only the answer to the latest request counts.
        openRequest = menu.mediaApplications.open(owner)
    }
    Connections {
        target: section.menu.mediaApplications
        function onOpenFinished(request, opened) {
            if (request !== section.openRequest) return
            section.openRequest = 0
            if (!opened) {
                section.mediaActionMessage = "未能打开媒体应用，请自行切换过去。"
                return
            }
            section.sourceFeedbackID += 1
            section.sourceFeedback = true
            sourceTimer.generation = section.sourceFeedbackID
            sourceTimer.restart()
        }
    }
    function sendMediaCommand(command) {
        if (owner.length === 0) return
        mediaActionMessage = ""
        narrative.sendManualMediaCommand(command, owner)
    }
    function retrySoundSource() {
        if (audio && audio.assistanceEnabled) audio.setAutomaticSourceEnabled(true)
    }

    MediaRow {
        id: mediaRow
        z: 1
        width: parent.width
        row: section.row
        iconName: section.application.iconName || ""
        enabledState: section.enabledState
        inFlight: section.narrative ? section.narrative.manualCommandInFlight : false
        emphasizedAction: section.emphasizedAction
        sourceEmphasized: section.sourceFeedback
        issue: section.issue
        issueID: section.issueID
        onOpenRequested: section.openMediaApplication()
        onPlayRequested: section.sendMediaCommand("play")
        onPauseRequested: section.sendMediaCommand("pause")
    }

    Item {
        visible: section.soundIssue.shown
        width: parent.width
        height: soundIssueLabel.implicitHeight
        Row {
            id: soundIssueLabel
            spacing: 5
            anchors.verticalCenter: parent.verticalCenter
            SymbolIcon { symbol: "exclamationmark.circle"; size: 12; color: MenuStyle.orange; anchors.verticalCenter: parent.verticalCenter }
            Text {
                objectName: "dailyMenu.soundIssue"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: Texts.localize(section.soundIssue.title || "")
                font.pixelSize: 11
                color: MenuStyle.orange
            }
        }
        LinkButton {
            objectName: "dailyMenu.soundRetry"
            visible: section.soundIssue.retry === true
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: Texts.localize("重试")
            color: MenuStyle.orange
            onClicked: section.retrySoundSource()
        }
    }
    LinkButton {
        id: detailsButton
        objectName: "dailyMenu.soundIssueDetails"
        visible: section.soundIssue.shown
        text: Texts.localize("查看原因…")
        onClicked: section.showSourceDetails = true
    }

    // A menu window that hides takes the source details with it.
    Connections {
        target: section.Window.window
        function onVisibleChanged() { if (!section.Window.window.visible) section.showSourceDetails = false }
    }

    // The keyboard goes in as it opens and back to "查看原因…" as it closes.
    FocusPopup {
        id: detailsPopup
        objectName: "dailyMenu.sourceDetails"
        parent: T.Overlay.overlay
        opener: detailsButton
        visible: section.showSourceDetails
        onClosed: section.showSourceDetails = false
        width: Math.min(340, parent ? parent.width - 10 : 340)
        height: Math.min(320, parent ? parent.height - 10 : 320)
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? (parent.height - height) / 2 : 0
        padding: 0
        background: Rectangle { radius: 10; color: MenuStyle.card; border.color: MenuStyle.divider }
        // A control Tab reaches below the visible part scrolls into sight.
        RevealFocus { flickable: detailsScroll.contentItem }
        ScrollView {
            id: detailsScroll
            anchors.fill: parent
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            contentWidth: availableWidth
            // Nothing scrolls sideways: no invisible horizontal bar over the last line's clicks.
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            Column {
                x: 20
                width: parent.width - 40
                topPadding: 20
                bottomPadding: 20
                spacing: 12
                MediaDetails {
                    width: parent.width
                    audioController: section.audio
                    narrative: section.narrative
                    diagnosticsOnly: false
                }
                MenuButton {
                    objectName: "dailyMenu.sourceDetails.retry"
                    visible: !(section.audio && section.audio.externalConnectionStatus
                               && section.audio.externalConnectionStatus.phase === "releaseBlocked")
                    filled: true
                    text: Texts.localize("重新识别系统媒体")
                    onClicked: section.retrySoundSource()
                }
                MenuButton {
                    objectName: "dailyMenu.sourceDetails.done"
                    filled: true
                    text: Texts.localize("完成")
                    onClicked: section.showSourceDetails = false
                }
            }
        }
    }
}
