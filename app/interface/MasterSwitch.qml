import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Interface

// The master switch of the header: a small switch tinted in the product's colour.
Switch {
    id: control
    Accessible.onPressAction: { control.toggle(); control.toggled(); control.clicked() }
    Accessible.name: Texts.localize("启用 Quorvin")
    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: Texts.localize("关闭效果、提示、自动交接与防睡眠；不改变媒体播放")
    hoverEnabled: true
    padding: 0
    implicitWidth: 30
    implicitHeight: 18
    indicator: Rectangle {
        width: 30
        height: 18
        radius: 9
        color: control.checked ? MenuStyle.accent : MenuStyle.switchTrack
        Rectangle {
            width: 14; height: 14; radius: 7
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: MenuStyle.accentInk
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }
    contentItem: Item {}
    FocusRing { cornerRadius: 9; onAccent: control.checked }
}
