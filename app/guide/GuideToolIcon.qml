import QtQuick
import Quorvin.Guide
import Quorvin.Interface

// A tool's icon in a 32-point frame; the command-line tools carry a small terminal badge.
Item {
    id: icon
    property string tool
    readonly property string source: GuideTables.toolIcon(tool)
    readonly property bool badge: tool === "codexCLI" || tool === "claudeCLI"
    width: 32
    height: 32
    Accessible.ignored: true

    Image {
        anchors.fill: parent
        visible: icon.source.length > 0
        source: icon.source
        sourceSize: Qt.size(64, 64)
        fillMode: Image.PreserveAspectFit
        smooth: true
    }
    GuideSymbol {
        anchors.fill: parent
        visible: icon.source.length === 0
        symbol: "app"
        size: 32
        color: MenuStyle.secondary
    }
    Rectangle {
        visible: icon.badge
        x: parent.width - 17 + 3
        y: parent.height - 14 + 2
        width: 17
        height: 14
        radius: 3
        color: MenuStyle.badge
        border.width: 1.5
        border.color: MenuStyle.background
        GuideSymbol {
            anchors.centerIn: parent
            symbol: "terminal.fill"
            size: 10
            color: MenuStyle.accentInk
        }
    }
}
