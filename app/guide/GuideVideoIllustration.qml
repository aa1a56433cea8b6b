import QtQuick
import Quorvin.Guide
import QtQuick.Controls.Basic
import Quorvin.Interface

// The media card's body in video mode: the looping film with player-like overlays (dimming, a
// centre glyph, a play-state and time bar). Ignores the pointer.
Item {
    id: illustration
    property QtObject flow
    readonly property bool playing: flow.filmPlaying
    readonly property bool preparing: flow.preparing
    readonly property bool reduceMotion: flow.reduceMotion
    property var frame: flow.filmFrame()
    readonly property real time: frame.filmTime || 0

    Accessible.role: Accessible.Graphic
    enabled: false

    function refresh() { frame = flow.filmFrame() }
    Connections {
        target: illustration.flow
        function onDemoChanged() { illustration.refresh() }
    }
    Timer {
        interval: 33
        repeat: true
        running: illustration.visible && illustration.playing && !illustration.reduceMotion
        onTriggered: illustration.refresh()
    }

    ExperienceFilm {
        anchors.fill: parent
        time: illustration.reduceMotion ? 1.2 : illustration.time
        playing: illustration.playing && !illustration.preparing && !illustration.reduceMotion
    }
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, illustration.playing ? 0 : 0.12)
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 52
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0) }
            GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.65) }
        }
    }
    BusyIndicator {
        visible: illustration.preparing
        running: visible
        anchors.centerIn: parent
        width: 24
        height: 24
        palette.dark: "white"
    }
    Rectangle {
        objectName: "guide.filmPlayBadge"
        visible: !illustration.preparing && !illustration.playing
        anchors.centerIn: parent
        width: 44
        height: 40
        radius: 8
        color: Qt.rgba(0, 0, 0, 0.6)
        GuideSymbol {
            anchors.centerIn: parent
            symbol: "play.fill"
            size: 18
            color: "white"
        }
    }
    Row {
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 2
        x: 6
        width: parent.width - 12
        height: 32
        spacing: 4
        Item {
            width: 32
            height: 32
            GuideSymbol {
                anchors.centerIn: parent
                symbol: illustration.playing ? "pause.fill" : "play.fill"
                size: 12
                color: "white"
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: illustration.frame.clock || "0:00"
            font.pixelSize: 10
            font.family: MenuStyle.monospace
            color: Qt.rgba(1, 1, 1, 0.9)
        }
    }
}
