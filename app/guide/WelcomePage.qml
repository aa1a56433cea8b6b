import QtQuick
import Quorvin.Guide
import QtQuick.Controls.Basic
import Quorvin.Interface

// The welcome page: the brand, the headline, and the two ways on.
Column {
    id: page
    objectName: "guide.welcomePage"
    property Item view
    spacing: 32

    Row {
        objectName: "guide.brand"
        Accessible.role: Accessible.StaticText
        Accessible.name: "Quorvin"
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12
        Image {
            width: 48
            height: 48
            source: "qrc:/quorvin/icons/quorvin-artwork.svg"
            sourceSize: Qt.size(96, 96)
            smooth: true
            Accessible.ignored: true
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Quorvin"
            font.pixelSize: 24
            font.weight: Font.DemiBold
            color: MenuStyle.primary
        }
    }

    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        objectName: "guide.welcomeHeadline"
        width: page.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: Texts.localize("AI 工作时，安心听歌、看视频。\n轮到你时，让内容为思考让路。")
        font.pixelSize: 29
        font.weight: Font.DemiBold
        lineHeightMode: Text.FixedHeight
        lineHeight: 42
        color: MenuStyle.primary
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 14
        GuideNavigationButton {
            anchors.horizontalCenter: parent.horizontalCenter
            identifier: "guide.startExperience"
            prominent: true
            text: Texts.localize("体验一下")
            onClicked: page.view.flow.startExperience()
        }
        Button {
            id: skip
            Accessible.onPressAction: skip.clicked()
            objectName: "guide.skip"
            anchors.horizontalCenter: parent.horizontalCenter
            padding: 2
            text: Texts.localize("跳过体验，连接 AI 工具")
            background: Item {}
            FocusRing { cornerRadius: 4 }
            contentItem: Text {
                text: skip.text
                font.pixelSize: 13
                color: MenuStyle.secondary
            }
            onClicked: page.view.flow.skipToConnection()
        }
    }
}
