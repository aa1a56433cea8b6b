import QtQuick
import Quorvin.Guide
import Quorvin.Interface

// One window of the demo scene: a 290 × 174 card with a title row; the front card is full size,
// 8 points lower and sharper, the back one smaller and paler.
Item {
    id: card
    property bool front: false
    property string title
    property bool reduceMotion: false
    default property alias body: bodyArea.data

    width: 290
    height: 174
    z: front ? 1 : 0
    scale: front ? 1 : 0.96
    opacity: front ? 1 : 0.78
    transform: Translate {
        y: card.front ? 8 : 0
        Behavior on y { enabled: !card.reduceMotion; NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
    }

    Behavior on scale { enabled: !card.reduceMotion; NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
    Behavior on opacity { enabled: !card.reduceMotion; NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }

    // Shadow.
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 5
        anchors.bottomMargin: -5
        radius: 14
        color: MenuStyle.withAlpha(MenuStyle.shadow, card.front ? 0.08 : 0.02)
    }
    Rectangle {
        id: surface
        anchors.fill: parent
        radius: 12
        color: MenuStyle.card
        clip: true
        border.width: 1
        border.color: MenuStyle.withAlpha(MenuStyle.secondary, card.front ? 0.25 : 0.13)

        Row {
            x: 12
            height: 25
            spacing: 6
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 5
                height: 5
                radius: 2.5
                color: MenuStyle.withAlpha(MenuStyle.secondary, 0.25)
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                anchors.verticalCenter: parent.verticalCenter
                text: card.title
                font.pixelSize: 11
                color: MenuStyle.secondary
            }
        }
        Rectangle {
            y: 25
            width: parent.width
            height: 1
            color: MenuStyle.divider
        }
        Item {
            id: bodyArea
            y: 26
            width: 290
            height: 148
            clip: true
        }
    }
}
