import QtQuick
import Quorvin.Guide
import Quorvin.Interface

// The AI work window's body: placeholder lines while the AI works, or the sent prompt with the
// growing reply, and the status caption. Redrawn up to 30 times a second while it moves.
Item {
    id: work
    objectName: "guide.demoWork"
    Accessible.role: Accessible.Grouping
    Accessible.name: work.frame.caption ? Texts.localize(work.frame.caption.text) : ""
    property QtObject flow
    property var frame: flow ? flow.sceneFrame() : ({})

    function refresh() { if (flow) frame = flow.sceneFrame() }
    Connections {
        target: work.flow
        function onDemoChanged() { work.refresh() }
    }
    Timer {
        interval: 33
        repeat: true
        running: work.flow !== null && work.flow.workAnimates && work.visible
        onTriggered: work.refresh()
    }

    readonly property var conversation: frame.conversation || ({ sent: false, lines: [] })
    readonly property var workLines: frame.work ? frame.work.lines : []
    readonly property var replyLines: conversation.lines || []

    Column {
        x: 22
        y: 16
        width: parent.width - 44
        spacing: 12

        // Activity area before anything was sent.
        Item {
            visible: !work.conversation.sent
            width: parent.width
            height: 31
            Accessible.ignored: true
            // The count as the model: the lines keep their items while they move, and only the
            // frame's numbers reach them (a fresh list each frame would rebuild every item).
            Repeater {
                model: work.workLines.length
                Rectangle {
                    required property int index
                    readonly property var line: work.workLines[index] || ({ y: 0, width: 0, opacity: 0 })
                    y: line.y
                    width: 1.4 * line.width
                    height: 5
                    radius: 2.5
                    opacity: line.opacity
                    color: MenuStyle.withAlpha(MenuStyle.secondary, 0.22)
                }
            }
        }

        // The conversation once sent: the prompt at the trailing edge, the reply below it; the
        // column climbs so that the reply's bottom stays at the bottom of its 80-point window.
        Item {
            visible: work.conversation.sent
            width: parent.width
            height: 80
            clip: true
            Column {
                y: work.conversation.offset || 0
                width: parent.width
                spacing: work.conversation.spacing || 0
                Item {
                    width: parent.width
                    height: 32
                    Rectangle {
                        objectName: "guide.demoPrompt"
                        anchors.right: parent.right
                        width: prompt.implicitWidth + 24
                        height: 32
                        radius: 9
                        color: MenuStyle.withAlpha(MenuStyle.accent, 0.08)
                        Text {
                            id: prompt
                            anchors.centerIn: parent
                            text: Texts.localize("继续完善这个想法")
                            font.pixelSize: 11
                            color: MenuStyle.primary
                        }
                    }
                }
                Item {
                    objectName: "guide.demoResponse"
                    Accessible.name: Texts.localize("正在完成这次修改…")
                    width: parent.width
                    height: work.conversation.replyHeight || 0
                    Repeater {
                        model: work.replyLines.length
                        Rectangle {
                            required property int index
                            readonly property var line: work.replyLines[index] || ({ y: 0, width: 0, height: 0, opacity: 0 })
                            y: line.y
                            width: line.width
                            height: line.height
                            radius: height / 2
                            opacity: line.opacity
                            color: MenuStyle.withAlpha(MenuStyle.secondary, 0.22)
                        }
                    }
                }
            }
        }

        // Caption.
        Row {
            spacing: 5
            readonly property var caption: work.frame.caption || ({ text: "", symbol: "", done: false })
            // Plain values between the frame and the items: they notify only when they change, so
            // the text is translated and the symbol loaded once per caption, not once per frame.
            readonly property string captionText: caption.text
            readonly property string captionSymbol: caption.symbol
            readonly property color tone: caption.done ? MenuStyle.green : MenuStyle.secondary
            GuideSymbol {
                anchors.verticalCenter: parent.verticalCenter
                symbol: parent.captionSymbol
                size: 12
                color: parent.tone
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.localize(parent.captionText)
                font.pixelSize: 13
                color: parent.tone
            }
        }
    }
}
