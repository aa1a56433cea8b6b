import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Guide
import Quorvin.Interface
import Quorvin.Settings

// One AI tool on the AI-connections page: icon and name, status, note, connect button and the
// removal control. It asks the controller for the tool's presentation each time it is drawn.
Item {
    id: row
    objectName: "settings.tool." + tool
    Accessible.name: Texts.localize(MenuTables.toolDisplayName(tool))
    Accessible.role: Accessible.Grouping

    required property QtObject audio
    required property string tool
    signal connectRequested()

    SettingsSupport { id: support }
    // The overview changes whenever anything the presentation is made of does.
    readonly property var presentation: audio && audio.connectionOverview && audio.connectionOverview.presentations
                                        ? (audio.connectionOverview.presentations[tool] || ({})) : ({})
    readonly property var shown: support.agentRow(tool, presentation,
                                                  audio ? audio.desktopRemovalInProgress === true : false)

    implicitHeight: Math.max(44, texts.implicitHeight) + 6

    GuideToolIcon {
        id: icon
        tool: row.tool
        anchors.verticalCenter: parent.verticalCenter
    }
    Column {
        id: texts
        x: icon.width + 12
        width: actions.x - x - 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            objectName: "settings.toolName." + row.tool
            width: texts.width
            text: Texts.localize(MenuTables.toolDisplayName(row.tool))
            elide: Text.ElideRight
            font.pixelSize: 13
            color: MenuStyle.primary
        }
        Row {
            objectName: "settings.connectionStatus." + row.tool
            Accessible.name: Texts.localize(row.shown.status || "")
            visible: row.shown.showsStatus === true
            spacing: 4
            SymbolIcon {
                objectName: "settings.connectionCheckmark." + row.tool
                visible: row.shown.checkmark === true
                symbol: "checkmark.circle.fill"
                size: 12
                color: MenuStyle.green
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                objectName: "settings.connectionStatusText." + row.tool
                width: Math.min(implicitWidth, texts.width - 16)
                text: Texts.localize(row.shown.status || "")
                elide: Text.ElideRight
                font.pixelSize: 12
                color: row.shown.statusOrange ? MenuStyle.orange : MenuStyle.secondary
            }
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            objectName: "settings.note." + row.tool
            visible: text.length > 0
            width: texts.width
            text: Texts.localize(row.shown.note || "")
            wrapMode: Text.WordWrap
            font.pixelSize: 11
            color: MenuStyle.secondary
        }
    }
    Row {
        id: actions
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        MenuButton {
            objectName: "settings.connect." + row.tool
            visible: (row.shown.connectTitle || "").length > 0
            anchors.verticalCenter: parent.verticalCenter
            filled: true
            text: Texts.localize(row.shown.connectTitle || "")
            toolTipText: Texts.localize(row.shown.connectHelp || "")
            onClicked: row.connectRequested()
        }
        ConnectionRemovalControl {
            audio: row.audio
            tool: row.tool
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
