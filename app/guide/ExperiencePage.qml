import QtQuick
import Quorvin.Guide
import QtQuick.Controls.Basic
import Quorvin.Interface
import Quorvin.HandoffBanner

// The experience page: the content-mode picker, the demo scene of two windows with the reminder
// banner on top, the caption of the current phase and the user's controls.
Column {
    id: page
    objectName: "guide.experiencePage"
    property Item view
    readonly property QtObject flow: view.flow
    readonly property QtObject player: flow.player
    spacing: 16

    // 1. Content-mode picker.
    Rectangle {
        objectName: "guide.contentMode"
        Accessible.role: Accessible.Grouping
        Accessible.name: Texts.localize("查看内容示例")
        Accessible.description: Texts.localize("只切换示例，不改变日常模式")
        anchors.horizontalCenter: parent.horizontalCenter
        width: 430
        height: 38 + 6
        radius: 11
        color: MenuStyle.withAlpha(MenuStyle.secondary, 0.1)
        Row {
            x: 3
            y: 3
            spacing: 3
            Repeater {
                model: [
                    { mode: "音乐", symbol: "music.note", identifier: "guide.media.music" },
                    { mode: "播客", symbol: "headphones", identifier: "guide.media.podcast" },
                    { mode: "视频", symbol: "film", identifier: "guide.media.video" }
                ]
                GuideModeButton {
                    required property var modelData
                    width: (430 - 6 - 6) / 3
                    text: Texts.localize(modelData.mode)
                    symbol: modelData.symbol
                    identifier: modelData.identifier
                    selected: page.flow.media === modelData.mode
                    onClicked: page.flow.chooseMedia(modelData.mode)
                }
            }
        }
    }

    // 2. Demo scene.
    Item {
        id: scene
        objectName: "guide.demoScene"
        Accessible.role: Accessible.Grouping
        Accessible.name: captionTitle.text
        anchors.horizontalCenter: parent.horizontalCenter
        width: 540
        height: 206

        readonly property bool mediaInFront: page.flow.mediaInFront

        GuideDemoCard {
            id: workCard
            x: (scene.width - (2 * 290 - 80)) / 2
            y: 16
            front: !scene.mediaInFront
            title: Texts.localize("AI 工作窗口")
            reduceMotion: page.view.reduceMotion
            GuideDemoWork {
                anchors.fill: parent
                flow: page.flow
            }
        }
        GuideDemoCard {
            id: mediaCard
            x: workCard.x + 290 - 80
            y: 16
            front: scene.mediaInFront
            title: Texts.localize(page.flow.mediaCardTitle)
            reduceMotion: page.view.reduceMotion
            GuideMediaBody {
                anchors.fill: parent
                flow: page.flow
            }
        }

        HandoffBanner {
            z: 2
            anchors.horizontalCenter: parent.horizontalCenter
            y: 0
            model: page.view.bannerModel
            focusRing: Component { FocusRing {} }
            // Both branches leave the demo running with the user's next move as the first control
            // ("现在接手" after "Later", "让 AI 继续" after "Go to it"): the keyboard goes on there.
            onPressedFromKeyboard: {
                if (firstControl.visible) firstControl.forceActiveFocus(Qt.TabFocusReason)
            }
        }
    }

    // 3. Caption.
    Column {
        objectName: "guide.experienceDescription"
        Accessible.role: Accessible.StaticText
        Accessible.name: captionTitle.text + " " + captionDetail.text
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.width
        // 60 points, or more should a translation need a second line: a caption is never cut.
        height: Math.max(60, implicitHeight)
        spacing: 6
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            id: captionTitle
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: Texts.localize(page.flow.captionTitle)
            font.pixelSize: 13
            color: MenuStyle.secondary
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            id: captionDetail
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: Texts.localize(page.flow.captionDetail)
            font.pixelSize: 22
            font.weight: Font.DemiBold
            color: MenuStyle.primary
        }
    }

    // 4. Controls.
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        height: 36
        spacing: 20
        GuideNavigationButton {
            id: firstControl
            readonly property var button: page.flow.firstButton
            visible: button.action !== undefined
            tinted: true
            identifier: button.identifier || ""
            symbol: button.action === "resumeAI" ? "arrow.up" : ""
            text: button.label ? Texts.localize(button.label) : ""
            onClicked: {
                switch (button.action) {
                case "resumeAI": page.flow.handBack(); break
                case "confirmHandoff": page.flow.bannerConfirm(); break
                case "continueExperience": page.flow.continueExperience(); break
                }
            }
        }
        GuidePauseButton {
            visible: page.flow.showsPauseButton
            identifier: "guide.pauseExperience"
            symbol: "pause"
            text: Texts.localize("暂停体验")
            onClicked: page.flow.pauseExperience()
        }
    }
}
