import QtQuick
import Quorvin.Guide
import Quorvin.Interface

// The AI work window's body: placeholder lines while the AI works, or the sent prompt with the
// growing reply, and the status caption. Redrawn up to 30 times a second while it moves.
Item {
    id: work
    objectName: "guide.demoWork"
    Accessible.role: Accessible.Grouping
    Accessible.name: "guide.demoWork"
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
            Repeater {
                model: work.frame.work ? work.frame.work.lines : []
                Rectangle {
                    required property var modelData
                    y: modelData.y
                    width: 1.4 * modelData.width
                    height: 5
                    radius: 2.5
                    opacity: modelData.opacity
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
                        Accessible.name: "guide.demoPrompt"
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
                        model: work.conversation.lines || []
                        Rectangle {
                            required property var modelData
                            y: modelData.y
                            width: modelData.width
                            height: modelData.height
                            radius: height / 2
                            opacity: modelData.opacity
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
            readonly property color tone: caption.done ? MenuStyle.green : MenuStyle.secondary
            GuideSymbol {
                anchors.verticalCenter: parent.verticalCenter
                symbol: parent.caption.symbol
                size: 12
                color: parent.tone
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.localize(parent.caption.text)
                font.pixelSize: 13
                color: parent.tone
            }
        }
    }
}
