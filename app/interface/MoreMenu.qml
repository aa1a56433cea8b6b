import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Quorvin.Interface

// The footer's "more" menu: the guide item and quitting.
AbstractButton {
    id: button
    Accessible.onPressAction: button.clicked()
    objectName: "dailyMenu.more"
    Accessible.name: Texts.localize("更多选项")
    Accessible.role: Accessible.ButtonMenu

    required property Item menu
    readonly property alias popupMenu: popup
    readonly property QtObject audio: menu.audioController
    readonly property bool newUser: !audio || !audio.firstUse || audio.firstUse.disposition === "newUser"

    width: 28
    height: 28
    hoverEnabled: true
    ToolTip.visible: hovered && !popup.visible
    ToolTip.text: Texts.localize("更多选项")
    background: Rectangle { radius: 6; color: button.hovered ? MenuStyle.withAlpha(MenuStyle.primary, 0.06) : "transparent" }
    contentItem: Item { SymbolIcon { anchors.centerIn: parent; symbol: "ellipsis"; size: 15; color: MenuStyle.secondary } }
    FocusRing { cornerRadius: 6 }
    onClicked: {
        var corner = button.mapToItem(T.Overlay.overlay, 0, 0)
        popup.x = Math.max(4, corner.x + button.width - popup.width)
        popup.y = Math.max(4, corner.y - popup.implicitHeight - 4)
        popup.open()
    }

    // The guide item: a user who finished the guide starts it again as a new user.
    function openGuide() {
        popup.close()
        if (audio && !newUser) audio.setFirstUseDisposition("newUser")
        menu.openGuide(false, "", false)
    }

    // A menu window that hides takes its open menu with it.
    Connections {
        target: button.Window.window
        function onVisibleChanged() { if (!button.Window.window.visible) popup.close() }
    }

    MenuPopup {
        id: popup
        objectName: "dailyMenu.more.popup"
        parent: T.Overlay.overlay
        opener: button
        width: 200 + leftPadding + rightPadding
        MenuButton {
            objectName: "dailyMenu.guide"
            width: parent.width
            text: button.newUser ? Texts.localize("开始使用…") : Texts.localize("使用指引…")
            onClicked: button.openGuide()
        }
        Rectangle { width: parent.width; height: 1; color: MenuStyle.divider }
        MenuButton {
            objectName: "dailyMenu.quit"
            width: parent.width
            text: Texts.localize("退出 Quorvin")
            onClicked: {
                popup.close()
                button.menu.quitRequested()
            }
        }
    }
}
