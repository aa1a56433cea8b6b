import QtQuick
import Quorvin.Guide
import Quorvin.Interface

// The three steps of connecting a tool: done, current, still to come or needing attention.
Column {
    id: progress
    objectName: "guide.connectionProgress"
    property string tool
    property var presentation
    property bool hooksReviewed: false
    readonly property var steps: GuideTables.progressSteps(tool, presentation, hooksReviewed)

    Row {
        width: progress.width
        spacing: 8
        Repeater {
            model: progress.steps
            Row {
                required property var modelData
                required property int index
                readonly property color tone: modelData.state === "attention" ? MenuStyle.orange
                                            : modelData.highlighted ? MenuStyle.accent : MenuStyle.secondary
                spacing: 8
                Column {
                    width: (progress.width - 2 * 8 - 2 * (9 + 8)) / 3
                    spacing: 7
                    Accessible.role: Accessible.StaticText
                    Accessible.name: Texts.localize("%@，%@").replace("%@", Texts.localize(modelData.title)).replace("%@", Texts.localize(modelData.spoken))
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 22
                        height: 22
                        radius: 11
                        color: MenuStyle.withAlpha(parent.parent.tone, modelData.state === "pending" ? 0.06 : 0.12)
                        GuideSymbol {
                            anchors.centerIn: parent
                            visible: modelData.state === "done" || modelData.state === "attention"
                            symbol: modelData.state === "done" ? "checkmark" : "exclamationmark"
                            size: 10
                            color: parent.parent.parent.tone
                        }
                        Text {
                            anchors.centerIn: parent
                            visible: modelData.state === "current" || modelData.state === "pending"
                            text: index + 1
                            font.pixelSize: 11
                            font.weight: Font.Medium
                            color: parent.parent.parent.tone
                        }
                    }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        text: Texts.localize(modelData.title)
                        font.pixelSize: 12
                        font.weight: modelData.highlighted || modelData.state === "attention" ? Font.Medium : Font.Normal
                        color: parent.parent.tone
                    }
                }
                GuideSymbol {
                    visible: index < 2
                    y: 22 / 2 - 4.5
                    symbol: "chevron.right"
                    size: 9
                    color: MenuStyle.tertiary
                }
            }
        }
    }
}
