import QtQuick
import Quorvin.Guide
import Quorvin.Interface

// The onboarding film: the frame of the requested film time, folded onto its 7.6 s loop; the
// poster until a frame is shown.
Item {
    id: film
    property real time: 0
    property bool playing: false
    clip: true
    Accessible.name: Texts.localize("原创动画短片：Quorvin 向前奔跑，跃过小溪")

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: "#f6d7b0" }
            GradientStop { position: 0.62; color: "#f1c38e" }
            GradientStop { position: 0.63; color: "#8fbf7a" }
            GradientStop { position: 1; color: "#6da35c" }
        }
    }
}
