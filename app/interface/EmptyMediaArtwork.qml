import QtQuick
import Quorvin.Interface

// Two tilted tiles standing for "any music or podcast application" when no media is known.
Item {
    width: 30
    height: 30
    Repeater {
        model: [
            { symbol: "music.note", color: MenuStyle.pink, rotation: -6, dx: -4, dy: -2 },
            { symbol: "dot.radiowaves.left.and.right", color: MenuStyle.purple, rotation: 6, dx: 4, dy: 2 }
        ]
        Rectangle {
            required property var modelData
            width: 20; height: 20; radius: 6
            x: 5 + modelData.dx
            y: 5 + modelData.dy
            rotation: modelData.rotation
            antialiasing: true
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.lighter(modelData.color, 1.2) }
                GradientStop { position: 1; color: modelData.color }
            }
            SymbolIcon { anchors.centerIn: parent; symbol: modelData.symbol; size: 12; color: MenuStyle.accentInk }
        }
    }
}
