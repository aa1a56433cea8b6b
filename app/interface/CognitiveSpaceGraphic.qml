import QtQuick
import Quorvin.Interface

// The 17-bar picture of the sound treatment: bars shrink and soften while the sound steps back.
Item {
    id: graphic
    objectName: "cognitiveSpaceGraphic"
    property string snapshot: "neutral"
    property bool active: false
    property bool refined: false
    property bool reduceMotion: false

    readonly property bool effectShown: active && snapshot !== "neutral"
    readonly property var bars: MenuTables.cognitiveBars(snapshot, active, refined)

    implicitWidth: row.implicitWidth
    implicitHeight: 56
    Accessible.name: effectShown ? Texts.localize("声音退后，留出认知空间")
                   : active ? Texts.localize("保留原声") : Texts.localize("声音效果尚未生效")
    Accessible.description: Texts.localize("声音表现示意，不是实时音量或播放状态")

    Row {
        id: row
        anchors.centerIn: parent
        spacing: MenuTables.cognitiveBarSpacing(graphic.snapshot, graphic.active, graphic.refined)
        Behavior on spacing { enabled: !graphic.reduceMotion; NumberAnimation { duration: 1200; easing.type: Easing.InOutQuad } }
        Repeater {
            model: 17
            Rectangle {
                required property int index
                readonly property var bar: graphic.bars[index]
                anchors.verticalCenter: parent.verticalCenter
                width: bar.width
                height: bar.height
                radius: width / 2
                opacity: bar.opacity
                color: bar.fill === "secondary" ? MenuStyle.secondary
                     : bar.fill === "accent" ? MenuStyle.accent : MenuStyle.sparkBlue
                Behavior on height { enabled: !graphic.reduceMotion; NumberAnimation { duration: 1200; easing.type: Easing.InOutQuad } }
            }
        }
    }
}
