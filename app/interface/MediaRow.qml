import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Interface

// The media row: the media application button, the issue button and play/pause, with the issue
// callout over its top trailing corner.
Item {
    id: mediaRow
    objectName: "dailyMenu.mediaRow"

    property var row: ({})
    property string iconName
    property bool enabledState: true
    property bool inFlight: false
    property string emphasizedAction
    property bool sourceEmphasized: false
    property string issue
    property string issueID
    property bool showingIssue: true

    signal openRequested()
    signal playRequested()
    signal pauseRequested()

    // The callout hangs below the row; while it shows, the row makes room for it so that it covers
    // none of the lines beneath (the sound issue).
    readonly property real rowHeight: Math.max(38, rowContent.implicitHeight)
    readonly property bool calloutShown: showingIssue && issue.length > 0
    implicitHeight: calloutShown ? Math.max(rowHeight, callout.y + callout.height) : rowHeight
    onIssueChanged: showingIssue = true
    onIssueIDChanged: showingIssue = true

    Row {
        id: rowContent
        width: parent.width
        spacing: 8
        y: (mediaRow.rowHeight - height) / 2

        MenuButton {
            id: applicationButton
            objectName: "dailyMenu.mediaApplication"
            Accessible.name: (mediaRow.row.name || "").length > 0 ? mediaRow.row.name : Texts.localize("在喜欢的应用里播放")
            // The line under the name, which the button's own texts do not give a screen reader.
            Accessible.description: mediaRow.row.previous === true ? Texts.localize("上次识别的媒体") : ""
            width: parent.width - (issueButton.visible ? issueButton.width + 8 : 0)
                   - (controls.visible ? controls.width + 8 : 0)
            filled: false
            dimsWhenDisabled: false
            emphasized: mediaRow.sourceEmphasized
            enabled: mediaRow.row.canOpen === true
            opacity: mediaRow.row.opacity !== undefined ? mediaRow.row.opacity * look.opacity : 1
            toolTipText: (mediaRow.row.name || "").length > 0
                         ? Texts.format("%@\n打开媒体应用，不切换浏览器标签页", mediaRow.row.name) : ""
            onClicked: mediaRow.openRequested()
            contentItem: Row {
                spacing: 7
                height: 38
                Item {
                    width: 30; height: 32
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.ignored: true
                    EmptyMediaArtwork {
                        visible: mediaRow.row.artwork === "empty"
                        anchors.centerIn: parent
                    }
                    Image {
                        visible: mediaRow.row.artwork === "icon"
                        anchors.fill: parent
                        source: visible && mediaRow.iconName.length > 0 ? "image://appicon/" + mediaRow.iconName : ""
                        sourceSize: Qt.size(64, 64)
                        fillMode: Image.PreserveAspectFit
                    }
                    SymbolIcon {
                        visible: mediaRow.row.artwork === "symbol"
                        anchors.fill: parent
                        anchors.margins: 3
                        symbol: "play.square.stack"
                        color: MenuStyle.secondary
                    }
                }
                Column {
                    spacing: 2
                    width: applicationButton.availableWidth - 37
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        objectName: "dailyMenu.mediaTitle"
                        width: parent.width
                        text: (mediaRow.row.name || "").length > 0 ? mediaRow.row.name : Texts.localize("在喜欢的应用里播放")
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 13
                        font.weight: (mediaRow.row.name || "").length > 0 ? Font.Medium : Font.Normal
                        color: (mediaRow.row.name || "").length > 0 ? MenuStyle.primary : MenuStyle.secondary
                    }
                    Text {
                        visible: mediaRow.row.previous === true
                        width: parent.width
                        text: Texts.localize("上次识别的媒体")
                        elide: Text.ElideRight
                        font.pixelSize: 11
                        color: MenuStyle.secondary
                    }
                }
            }
        }

        AbstractButton {
            id: issueButton
            objectName: "dailyMenu.mediaIssue"
            Accessible.name: Texts.localize("查看操作提示")
            Accessible.onPressAction: issueButton.clicked()
            visible: mediaRow.issue.length > 0
            width: 18; height: 34
            anchors.verticalCenter: parent.verticalCenter
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.text: Texts.localize("查看操作提示")
            contentItem: SymbolIcon { symbol: "exclamationmark.circle.fill"; size: 16; color: MenuStyle.orange }
            background: Item {}
            FocusRing { cornerRadius: 4 }
            onClicked: mediaRow.showingIssue = !mediaRow.showingIssue
        }

        Row {
            id: controls
            objectName: "dailyMenu.mediaControls"
            visible: mediaRow.row.showsControls === true
            spacing: 6
            enabled: !mediaRow.inFlight
            anchors.verticalCenter: parent.verticalCenter
            ToolTip.visible: playButton.hovered || pauseButton.hovered
            ToolTip.text: Texts.localize("发送明确指令；不表示已确认当前播放状态")
            MenuButton {
                id: playButton
                objectName: "dailyMenu.play"
                filled: true
                dimsWhenDisabled: false
                emphasized: mediaRow.emphasizedAction === "play"
                fontWeight: Font.Medium
                text: Texts.localize("播放")
                symbol: "play.fill"
                onClicked: mediaRow.playRequested()
            }
            MenuButton {
                id: pauseButton
                objectName: "dailyMenu.pause"
                filled: true
                dimsWhenDisabled: false
                emphasized: mediaRow.emphasizedAction === "pause"
                fontWeight: Font.Medium
                text: Texts.localize("暂停")
                symbol: "pause.fill"
                onClicked: mediaRow.pauseRequested()
            }
        }
    }

    IssueCallout {
        id: callout
        objectName: "dailyMenu.mediaIssueCallout"
        Accessible.name: message
        Accessible.role: Accessible.Grouping
        visible: mediaRow.calloutShown
        message: Texts.localize(mediaRow.issue)
        anchors.right: parent.right
        y: 43
        onDismiss: mediaRow.showingIssue = false
    }
}
