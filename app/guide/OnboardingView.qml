import QtQuick
import Quorvin.Guide
import QtQuick.Controls.Basic
import Quorvin.Interface
import "GuideConnections.js" as GuideConnections

// The whole guide: header bar, the stage's content, and the footer, fixed at the stage's window
// size. Everything it shows comes from `flow` (GuideFlowController) and the two controllers the
// menu view carries; it keeps only view-local state.
Item {
    id: root
    objectName: "guide.view"

    property Item menu
    property QtObject flow
    property QtObject bannerModel
    readonly property QtObject audio: menu ? menu.audioController : null
    readonly property QtObject narrative: menu ? menu.narrative : null
    readonly property bool connectionStage: flow.stage === "connection"
    readonly property bool reduceMotion: flow.reduceMotion
    readonly property var presentations: GuideConnections.presentations(audio)
    readonly property var completion: GuideTables.completion(presentations, flow.selectedTool, flow.connectionOnly)

    implicitWidth: flow.windowWidth
    implicitHeight: flow.windowHeight

    Rectangle {
        anchors.fill: parent
        color: MenuStyle.background
    }

    Item {
        id: frame
        width: root.flow.windowWidth
        height: root.flow.windowHeight

        // 1. Header bar.
        Item {
            id: header
            width: parent.width
            height: 12 + (root.connectionStage ? 24 : 8) + 4
            GuideHeaderControls {
                x: 28
                y: 12
                width: parent.width - 56
                height: root.connectionStage ? 24 : 8
                view: root
            }
        }

        // 2. Stage content.
        Item {
            id: stageArea
            objectName: "guide.stage"
            anchors.top: header.bottom
            anchors.bottom: divider.top
            width: parent.width
            clip: true

            readonly property real inset: root.connectionStage ? 24 : 40
            readonly property real bodyHeight: stageLoader.item ? stageLoader.item.implicitHeight : 0
            // The body scrolls only when it does not fit the height.
            readonly property bool fits: bodyHeight + 20 <= height

            Flickable {
                id: scroller
                anchors.fill: parent
                contentWidth: width
                contentHeight: stageArea.fits ? height : stageArea.bodyHeight + 48
                interactive: !stageArea.fits
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: stageArea.fits ? ScrollBar.AlwaysOff : ScrollBar.AlwaysOn }

                Loader {
                    id: stageLoader
                    x: stageArea.fits ? stageArea.inset : 24
                    y: stageArea.fits ? Math.max(10, (stageArea.height - height) / 2) : 24
                    width: stageArea.width - 2 * x
                    height: item ? item.implicitHeight : 0
                    sourceComponent: root.connectionStage ? connectionBody
                                   : root.flow.page === 0 ? welcomeBody : experienceBody
                    onLoaded: {
                        if (root.reduceMotion || !item) return
                        item.opacity = 0
                        fadeIn.target = item
                        fadeIn.restart()
                    }
                    NumberAnimation { id: fadeIn; property: "opacity"; from: 0; to: 1; duration: 200 }
                }
            }
            // The control the keyboard reaches shows with its ring, in the stage's scrolling
            // parts as in the stage itself.
            RevealFocus { flickable: scroller }
        }

        // 3. Divider on the demo page.
        Rectangle {
            id: divider
            anchors.bottom: footer.top
            width: parent.width
            height: root.flow.onDemoPage ? 1 : 0
            color: MenuStyle.divider
        }

        // 4. Footer.
        Item {
            id: footer
            objectName: "guide.footer"
            anchors.bottom: parent.bottom
            width: parent.width
            height: 36 + 28

            GuideConnectionFooter {
                visible: root.connectionStage
                x: 28
                y: 14
                width: parent.width - 56
                view: root
            }

            Item {
                visible: !root.connectionStage
                x: 28
                y: 14
                width: parent.width - 56
                height: 36

                GuideNavigationButton {
                    visible: root.flow.page === 1
                    anchors.left: parent.left
                    identifier: "guide.back"
                    text: Texts.localize("返回")
                    onClicked: root.flow.goBack()
                }
                GuideNavigationButton {
                    visible: root.flow.page === 1
                    anchors.right: parent.right
                    identifier: "guide.next"
                    prominent: true
                    text: Texts.localize("连接我的 AI 工具")
                    onClicked: root.flow.skipToConnection()
                }
                Row {
                    id: indicator
                    objectName: "guide.pageIndicator"
                    anchors.centerIn: parent
                    spacing: 6
                    Accessible.role: Accessible.Indicator
                    Accessible.name: Texts.localize(GuideTables.pageIndicatorLabel(root.flow.page,
                                                                                  root.flow.pageIndicatorCount))
                    Repeater {
                        model: root.flow.pageIndicatorCount
                        Rectangle {
                            required property int index
                            width: 5
                            height: 5
                            radius: 2.5
                            color: index === root.flow.page ? MenuStyle.accent : MenuStyle.withAlpha(MenuStyle.secondary, 0.2)
                        }
                    }
                }
            }
        }
    }

    Component {
        id: welcomeBody
        WelcomePage { view: root }
    }
    Component {
        id: experienceBody
        ExperiencePage { view: root }
    }
    Component {
        id: connectionBody
        ConnectionStage { view: root }
    }
}
