// The reminder banner: a black card at the top of its 380 x 124 window that grows from a small
// pill. Everything it shows comes from `model` (a HandoffBannerModel); it only lays it out.
import QtQuick
import QtQuick.Controls.Basic

Item {
    id: root
    required property QtObject model
    // The guide's banner passes its window's focus ring, which makes both buttons Tab stops. The
    // live banner passes none: shown over other programs, it never takes the keyboard from them.
    property Component focusRing: null
    // A button was pressed from the keyboard; sent once its action has run, so the next step's
    // controls are there to take the focus the button leaves with.
    signal pressedFromKeyboard()
    width: 380
    height: 124

    // The card's drop shadow, drawn by the view (the window has none): black at 0.18 in all,
    // softened over six points and lowered by three, following the card as it grows.
    Item {
        objectName: "handoff.shadow"
        visible: card.visible
        Accessible.ignored: true
        x: card.x
        y: card.y + 3
        width: card.width
        height: card.height
        Repeater {
            model: 6
            Rectangle {
                required property int index
                readonly property real spread: index + 1
                x: -spread
                y: -spread
                width: parent.width + 2 * spread
                height: parent.height + 2 * spread
                radius: card.radius + spread
                color: Qt.rgba(0, 0, 0, 0.18 / 6)
            }
        }
    }

    Rectangle {
        id: card
        objectName: "handoff.card"
        visible: root.model.hasNotice
        anchors.top: parent.top
        anchors.topMargin: 2
        anchors.horizontalCenter: parent.horizontalCenter
        width: root.model.cardWidth
        height: root.model.cardHeight
        radius: root.model.cardRadius
        color: "black"
        border.width: root.model.outlineWidth
        border.color: Qt.rgba(1, 1, 1, root.model.outlineOpacity)
        clip: true
        enabled: root.model.interactive
        Accessible.ignored: !root.model.accessible

        Behavior on width { enabled: !root.model.reduceMotion; NumberAnimation { duration: 280; easing.type: Easing.InOutQuad } }
        Behavior on height { enabled: !root.model.reduceMotion; NumberAnimation { duration: 280; easing.type: Easing.InOutQuad } }
        Behavior on radius { enabled: !root.model.reduceMotion; NumberAnimation { duration: 280; easing.type: Easing.InOutQuad } }

        HoverHandler {
            enabled: root.model.interactive
            onHoveredChanged: root.model.hover(hovered)
        }

        Column {
            id: content
            x: 14
            y: 14
            width: 332
            spacing: 12
            opacity: root.model.contentOpacity
            Behavior on opacity { enabled: !root.model.reduceMotion; NumberAnimation { duration: 280 } }

            Row {
                spacing: 10
                height: 38
                Item {
                    objectName: "handoff.symbol"
                    width: 24
                    height: 24
                    anchors.verticalCenter: parent.verticalCenter
                    opacity: 0.85
                    // "play.rectangle": a framed play triangle.
                    Rectangle {
                        visible: root.model.symbol === "play.rectangle"
                        anchors.fill: parent
                        anchors.margins: 2
                        color: "transparent"
                        border.color: "white"
                        border.width: 2
                        radius: 4
                        Text {
                            anchors.centerIn: parent
                            text: "\u25B6"
                            color: "white"
                            font.pixelSize: 10
                        }
                    }
                    // "waveform": five bars.
                    Row {
                        visible: root.model.symbol === "waveform"
                        anchors.centerIn: parent
                        spacing: 2
                        Repeater {
                            model: [8, 16, 22, 14, 6]
                            Rectangle {
                                required property int modelData
                                width: 3
                                height: modelData
                                radius: 1.5
                                color: "white"
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                    }
                }
                Column {
                    spacing: 3
                    anchors.verticalCenter: parent.verticalCenter
                    width: 298
                    Text {
                        objectName: "handoff.title"
                        text: root.model.title
                        color: "white"
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        Accessible.name: text
                    }
                    Text {
                        id: detail
                        objectName: "handoff.detail"
                        width: parent.width
                        text: root.model.detail
                        color: Qt.rgba(1, 1, 1, root.model.detailOpacity)
                        font.pixelSize: 11
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Accessible.name: text
                        // The whole detail as hover help: the line may be cut short.
                        HoverHandler { id: detailHover }
                        ToolTip {
                            objectName: "handoff.detailHelp"
                            visible: detailHover.hovered && detail.text.length > 0
                            delay: 600
                            y: detail.height + 4
                            width: Math.min(implicitWidth, 320)
                            text: detail.text
                        }
                    }
                }
            }

            Item {
                width: parent.width
                height: 28
                HandoffAction {
                    objectName: root.model.cancelIdentifier
                    Accessible.name: root.model.postponeLabel
                    anchors.left: parent.left
                    primary: false
                    fillOpacity: root.model.secondaryFillOpacity
                    textOpacity: root.model.secondaryTextOpacity
                    cornerRadius: root.model.actionCornerRadius
                    label: root.model.postponeLabel
                    focusRing: root.focusRing
                    onClicked: {
                        const keyboard = visualFocus
                        root.model.later()
                        if (keyboard) root.pressedFromKeyboard()
                    }
                }
                HandoffAction {
                    objectName: root.model.confirmIdentifier
                    Accessible.name: root.model.confirmLabel + root.model.countText
                    anchors.right: parent.right
                    primary: true
                    cornerRadius: root.model.actionCornerRadius
                    label: root.model.confirmLabel
                    count: root.model.countText
                    focusRing: root.focusRing
                    onClicked: {
                        const keyboard = visualFocus
                        root.model.confirm()
                        if (keyboard) root.pressedFromKeyboard()
                    }
                }
            }
        }
    }
}
