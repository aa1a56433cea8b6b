import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Interface

// The small callout that explains why the last media operation failed.
Rectangle {
    id: callout
    property string message
    signal dismiss()

    width: 268
    height: content.implicitHeight + 24
    radius: 10
    color: MenuStyle.surface
    border.color: MenuStyle.withAlpha(MenuStyle.primary, 0.1)
    border.width: 1

    Rectangle {
        // Soft shadow below the callout.
        z: -1
        anchors.fill: parent
        anchors.topMargin: 3
        anchors.bottomMargin: -3
        radius: parent.radius
        color: MenuStyle.withAlpha(MenuStyle.shadow, 0.08)
    }

    Row {
        id: content
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 8
        Text {
            width: parent.width - 28
            text: callout.message
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: MenuStyle.primary
        }
        AbstractButton {
            id: closeButton
            Accessible.onPressAction: closeButton.clicked()
            objectName: "dailyMenu.mediaIssueClose"
            width: 20; height: 20
            Accessible.name: Texts.localize("关闭提示")
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.text: Texts.localize("关闭提示")
            contentItem: SymbolIcon { symbol: "xmark"; size: 10; color: MenuStyle.secondary }
            background: Item {}
            FocusRing { cornerRadius: 4 }
            onClicked: callout.dismiss()
        }
    }
}
