import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Interface

// The daily menu: header with the master switch, status block, media section, collaboration mode
// and footer, in a 360-point column that scrolls only when it is taller than the height limit.
Item {
    id: daily
    objectName: "dailyMenu"

    required property Item menu
    required property QtObject heightFollower
    readonly property QtObject audio: menu.audioController
    readonly property QtObject narrative: menu.narrative

    readonly property bool enabledState: narrative ? narrative.enabled : false
    readonly property var status: MenuTables.status(statusInputs())
    // The column's natural height, its 20-point padding included.
    readonly property real naturalHeight: column.implicitHeight + 40
    readonly property bool scrolls: naturalHeight > menu.menuHeightLimit
    readonly property bool pendingMenuShown: narrative !== null && !isPresentValue(narrative.countdown)
                                             && enabledState && narrative.pending && narrative.pending.length > 0

    implicitWidth: 360
    implicitHeight: Math.min(naturalHeight, menu.menuHeightLimit)
    onImplicitHeightChanged: heightFollower.measured(implicitHeight)
    Component.onCompleted: heightFollower.measured(implicitHeight)
    Component.onDestruction: if (heightFollower) heightFollower.disappeared()

    function isPresentValue(value) {
        if (value === undefined || value === null) return false
        if (typeof value === "string") return value.length > 0
        if (typeof value === "object") return Object.keys(value).length > 0
        return true
    }

    // The published state the status table reads; the connection overview carries every tool's
    // presentation and the agents, and changes whenever anything they are made of does.
    function statusInputs() {
        if (!audio || !narrative) return {}
        var overview = audio.connectionOverview || {}
        var presentations = overview.presentations || {}
        var tools = ["codexCLI", "codexDesktop", "claudeCLI", "cursor"]
        var states = []
        for (var i = 0; i < tools.length; ++i)
            states.push(presentations[tools[i]] || {})
        return {
            enabled: narrative.enabled, mode: narrative.mode, presentation: narrative.presentation,
            pending: narrative.pending, countdown: narrative.countdown,
            blockedSessionCount: audio.blockedSessionCount, handoffAgents: overview.agents || [],
            toolStates: states, hasVerifiedExternalAudio: audio.hasVerifiedExternalAudio,
            externalSource: audio.externalSource, externalConnectionStatus: audio.externalConnectionStatus,
            selectedSnapshot: audio.selectedSnapshot
        }
    }

    RevealFocus { flickable: flick }

    Flickable {
        id: flick
        objectName: "dailyMenu.scrollView"
        anchors.fill: parent
        contentWidth: width
        contentHeight: daily.naturalHeight
        interactive: daily.scrolls
        clip: daily.scrolls
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            objectName: "dailyMenu.scrollBar"
            policy: daily.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            visible: daily.scrolls
        }

        Column {
            id: column
            x: 20
            y: 20
            width: 320
            spacing: 0
            move: Transition {
                enabled: !daily.menu.reduceMotion
                NumberAnimation { properties: "y"; duration: 220; easing.type: Easing.InOutQuad }
            }

            // Section 1: header
            Item {
                width: parent.width
                height: Math.max(28, headerRow.implicitHeight)
                Row {
                    id: headerRow
                    spacing: 9
                    anchors.verticalCenter: parent.verticalCenter
                    Image {
                        source: "qrc:/quorvin/icons/quorvin-artwork.svg"
                        sourceSize: Qt.size(54, 54)
                        width: 27; height: 27
                        smooth: true
                        Accessible.ignored: true
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        text: "Quorvin"
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: MenuStyle.primary
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                Row {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 9
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        objectName: "dailyMenu.switchState"
                        text: daily.enabledState ? Texts.localize("开启") : Texts.localize("停用")
                        font.pixelSize: 12
                        color: MenuStyle.secondary
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    MasterSwitch {
                        objectName: "dailyMenu.masterSwitch"
                        checked: daily.enabledState
                        anchors.verticalCenter: parent.verticalCenter
                        // Afterwards the switch follows what the coordinator published, so a
                        // change that could not be saved springs back.
                        onToggled: {
                            if (daily.narrative) daily.narrative.setEnabled(checked, true)
                            checked = Qt.binding(function () { return daily.enabledState })
                        }
                    }
                }
            }
            FailureNote {
                objectName: "dailyMenu.switchSaveFailure"
                width: parent.width
                topPadding: 6
                source: daily.narrative && daily.narrative.enabledSaveFailure ? daily.narrative.enabledSaveFailure : ""
            }

            // Section 2: status block
            StatusBlock {
                width: parent.width
                topPadding: 29
                bottomPadding: 23
                menu: daily.menu
                status: daily.status
                enabledState: daily.enabledState
                pendingMenuShown: daily.pendingMenuShown
                pending: daily.narrative ? daily.narrative.pending : []
            }

            // Section 3: media
            MediaSection {
                width: parent.width
                menu: daily.menu
            }

            // Section 4: collaboration mode
            Column {
                width: parent.width
                topPadding: 18
                spacing: 15
                Rectangle { width: parent.width; height: 1; color: MenuStyle.divider }
                Item {
                    width: parent.width
                    height: modeButton.height
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        text: Texts.localize("配合方式")
                        font.pixelSize: 12
                        color: MenuStyle.secondary
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    ModeButton {
                        id: modeButton
                        anchors.right: parent.right
                        selection: daily.narrative ? daily.narrative.mode : "音乐"
                        onSelected: (mode) => { if (daily.narrative) daily.narrative.setMode(mode) }
                    }
                }
                FailureNote {
                    objectName: "dailyMenu.modeSaveFailure"
                    width: parent.width
                    source: daily.narrative && daily.narrative.modeSaveFailure ? daily.narrative.modeSaveFailure : ""
                }
            }

            // Section 5: footer
            Column {
                width: parent.width
                topPadding: 20
                spacing: 12
                Rectangle { width: parent.width; height: 1; color: MenuStyle.divider }
                Item {
                    // The buttons' own padding lines their content up with the column.
                    x: -8
                    width: parent.width + 16
                    height: Math.max(settingsButton.implicitHeight, 28)
                    Row {
                        spacing: 8
                        anchors.verticalCenter: parent.verticalCenter
                        MenuButton {
                            id: settingsButton
                            objectName: "dailyMenu.settings"
                            text: Texts.localize("设置…")
                            symbol: "slider.horizontal.3"
                            foreground: MenuStyle.secondary
                            onClicked: {
                                daily.menu.closeMenuWindow()
                                daily.menu.openSettingsRequested()
                            }
                        }
                        UpdateButton {
                            updater: daily.menu.updater
                            anchors.verticalCenter: parent.verticalCenter
                            onActivated: daily.menu.closeMenuWindow()
                        }
                    }
                    MoreMenu {
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        menu: daily.menu
                    }
                }
            }
        }
    }
}
