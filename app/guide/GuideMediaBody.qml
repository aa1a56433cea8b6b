import QtQuick
import Quorvin.Guide
import QtQuick.Controls.Basic
import Quorvin.Interface

// The media card's body: the player's error, the video sample, or the music or podcast player.
Item {
    id: body
    property QtObject flow
    readonly property QtObject player: flow.player
    readonly property bool podcast: flow.media === "播客"
    readonly property bool video: flow.media === "视频"

    // 1. The player's error.
    Row {
        visible: body.player.error.length > 0
        objectName: "guide.mediaError"
        Accessible.name: Texts.localize(body.player.error)
        x: 22
        y: 22
        width: parent.width - 44
        spacing: 6
        GuideSymbol {
            symbol: "exclamationmark.circle"
            size: 14
            color: MenuStyle.secondary
        }
        Text {
            width: parent.width - 20
            wrapMode: Text.Wrap
            text: Texts.localize(body.player.error)
            font.pixelSize: 13
            color: MenuStyle.secondary
        }
    }

    // 2. The video sample.
    GuideVideoIllustration {
        visible: body.player.error.length === 0 && body.video
        anchors.fill: parent
        flow: body.flow
        Accessible.name: Texts.localize(body.flow.statusLine)
    }

    // 3. Music or podcast.
    Column {
        visible: body.player.error.length === 0 && !body.video
        x: 22
        y: 14
        width: parent.width - 44
        spacing: 12

        Row {
            spacing: 12
            Rectangle {
                width: 48
                height: 48
                radius: 10
                color: MenuStyle.withAlpha(MenuStyle.accent, 0.08)
                GuideSymbol {
                    anchors.centerIn: parent
                    symbol: body.podcast ? "headphones" : "music.note"
                    size: 25
                    color: MenuStyle.accent
                }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    visible: body.podcast
                    text: Texts.localize("Quorvin 电台")
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: MenuStyle.primary
                }
                // The song's title links to where it comes from; a button, so the keyboard
                // reaches it and Space presses it as a pointer does.
                AbstractButton {
                    id: source
                    Accessible.onPressAction: source.clicked()
                    objectName: "guide.musicSource"
                    visible: !body.podcast
                    text: body.flow.sampleSongTitle
                    Accessible.role: Accessible.Link
                    Accessible.name: text
                    padding: 0
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    contentItem: Text {
                        text: source.text
                        font.pixelSize: source.font.pixelSize
                        font.weight: source.font.weight
                        color: MenuStyle.primary
                    }
                    background: Item {}
                    FocusRing { cornerRadius: 4 }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    onClicked: Qt.openUrlExternally(body.flow.sampleSongSourceURL)
                }
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: Texts.localize(body.flow.statusLine)
                    font.pixelSize: 11
                    color: MenuStyle.secondary
                }
            }
        }

        Column {
            visible: body.podcast
            width: parent.width
            spacing: 4
            readonly property real elapsed: body.player.narrationElapsed
            readonly property real total: Math.max(body.player.narrationDuration, 1)
            Rectangle {
                Accessible.ignored: true
                width: parent.width
                height: 4
                radius: 2
                color: MenuStyle.withAlpha(MenuStyle.secondary, 0.18)
                Rectangle {
                    width: parent.width * Math.min(parent.parent.elapsed, parent.parent.total) / parent.parent.total
                    height: parent.height
                    radius: 2
                    color: MenuStyle.accent
                }
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: GuideTables.formatClock(body.player.narrationElapsed) + " / "
                      + GuideTables.formatClock(body.player.narrationDuration)
                font.pixelSize: 10
                font.family: MenuStyle.monospace
                color: MenuStyle.secondary
            }
        }

        CognitiveSpaceGraphic {
            visible: !body.podcast
            width: parent.width
            height: 45
            snapshot: body.player.snapshot
            active: body.player.playing
            refined: false
            reduceMotion: body.flow.reduceMotion
        }
    }
}
