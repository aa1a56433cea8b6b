import QtQuick
import Quorvin.Guide
import QtQuick.Controls.Basic
import Quorvin.Interface

// The connection stage: the headline and the four tools, or the chosen tool's title row and its
// connection detail.
Item {
    id: stage
    objectName: "guide.connectionStage"
    property Item view
    readonly property QtObject flow: view.flow
    readonly property QtObject audio: view.audio
    readonly property string tool: flow.selectedTool
    // The stage is given 416 points with the tool list and 394 with a tool; content that needs more
    // (a line that wraps, a taller font) makes it taller, so the guide scrolls to it instead of
    // cutting off its last line.
    implicitHeight: Math.max(tool.length > 0 ? 394 : 416, body.implicitHeight)

    // Choosing a tool: select it, then start its connection (which acts only while it is
    // unconfigured or its host was not found).
    function choose(tool) {
        stage.flow.chooseTool(tool)
        if (stage.audio) stage.audio.connect(tool, "")
    }

    Column {
        id: body
        anchors.fill: parent
        spacing: 12

    Column {
        visible: stage.tool.length === 0
        width: parent.width
        spacing: 12

        Column {
            width: parent.width
            spacing: 8
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: Texts.localize("让 Quorvin\n跟上你的工作。")
                font.pixelSize: 25
                lineHeightMode: Text.FixedHeight
                lineHeight: 31
                font.weight: Font.DemiBold
                color: MenuStyle.primary
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: Texts.localize("连接你常用的一个 AI 工具。")
                font.pixelSize: 14
                lineHeightMode: Text.FixedHeight
                lineHeight: 18
                color: MenuStyle.secondary
            }
        }

        Column {
            width: parent.width
            spacing: 2
            Repeater {
                model: GuideTables.tools()
                GuideToolCard {
                    required property string modelData
                    width: parent.width
                    tool: modelData
                    presentation: stage.view.presentations[modelData]
                    removing: modelData === "codexDesktop" && stage.audio !== null && stage.audio.desktopRemovalInProgress === true
                    reduceMotion: stage.view.reduceMotion
                    onActivated: stage.choose(modelData)
                }
            }
        }

        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            objectName: "guide.connectionNote"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: Texts.localize("只添加连接配置，不改账号和对话。")
            font.pixelSize: 14
            lineHeightMode: Text.FixedHeight
            lineHeight: 18
            color: MenuStyle.secondary
        }
    }

    Column {
        visible: stage.tool.length > 0
        width: parent.width
        spacing: 12

        Row {
            height: 44
            spacing: 10
            GuideToolIcon {
                anchors.verticalCenter: parent.verticalCenter
                tool: stage.tool
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                anchors.verticalCenter: parent.verticalCenter
                text: stage.tool.length > 0 ? Texts.localize(GuideTables.toolName(stage.tool)) : ""
                font.pixelSize: 22
                font.weight: Font.DemiBold
                color: MenuStyle.primary
            }
        }

        Loader {
            width: parent.width
            height: 338
            clip: true
            // A fresh detail (and fresh view state) for each chosen tool.
            sourceComponent: stage.tool.length > 0 ? detail : null
            Component {
                id: detail
                GuideConnectionDetail {
                    view: stage.view
                    tool: stage.tool
                }
            }
        }
    }
    }
}
