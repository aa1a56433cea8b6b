import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Interface

// The status block: title and symbol, the detail, the connection button and the waiting agents.
Column {
    id: block
    objectName: "dailyMenu.experience"
    Accessible.name: title.text
    Accessible.role: Accessible.Grouping

    required property Item menu
    required property var status
    required property bool enabledState
    required property bool pendingMenuShown
    required property var pending

    spacing: 8

    Item {
        width: parent.width
        height: Math.max(33, title.implicitHeight)
        Text {
            id: title
            objectName: "dailyMenu.experienceTitle"
            Accessible.name: text
            Accessible.role: Accessible.Heading
            width: parent.width - 45
            anchors.verticalCenter: parent.verticalCenter
            text: Texts.localize(block.status.title || "")
            wrapMode: Text.WordWrap
            font.pixelSize: 23
            font.weight: Font.DemiBold
            color: block.enabledState ? MenuStyle.primary : MenuStyle.secondary
        }
        Rectangle {
            width: 33; height: 33; radius: 16.5
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            color: MenuStyle.withAlpha(MenuStyle.primary, 0.045)
            SymbolIcon {
                anchors.centerIn: parent
                symbol: block.status.symbol || ""
                size: 15
                color: MenuStyle.secondary
            }
        }
    }

    Text {
        objectName: "dailyMenu.experienceDetail"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        visible: (block.status.detail || "").length > 0
        width: parent.width
        text: Texts.localize(block.status.detail || "")
        wrapMode: Text.WordWrap
        font.pixelSize: 12
        color: MenuStyle.secondary
    }

    Button {
        id: connectionButton
        Accessible.onPressAction: connectionButton.clicked()
        objectName: "dailyMenu.connectionAction"
        visible: block.status.hint !== undefined && block.status.hint !== "none"
        text: Texts.localize(block.status.connectionTitle || "")
        font.pixelSize: 13
        font.weight: Font.Medium
        leftPadding: 12
        rightPadding: 12
        topPadding: 5
        bottomPadding: 5
        background: Rectangle {
            radius: 6
            color: connectionButton.pressed ? Qt.darker(MenuStyle.accent, 1.15) : MenuStyle.accent
        }
        contentItem: Text {
            text: connectionButton.text
            font: connectionButton.font
            color: MenuStyle.accentInk
        }
        FocusRing { cornerRadius: 6; onAccent: true }
        onClicked: block.menu.openGuide(true, "", false)
    }

    MenuButton {
        id: pendingButton
        objectName: "dailyMenu.pendingAgents"
        visible: block.pendingMenuShown
        filled: true
        readonly property alias menu: pendingMenu
        text: Texts.format("待接手 · %lld", block.pending ? block.pending.length : 0)
        onClicked: pendingMenu.open()
        // A menu window that hides takes its open menu with it.
        Connections {
            target: pendingButton.Window.window
            function onVisibleChanged() { if (!pendingButton.Window.window.visible) pendingMenu.close() }
        }
        // Below the button, kept inside the window.
        MenuPopup {
            id: pendingMenu
            objectName: "dailyMenu.pendingAgents.popup"
            opener: pendingButton
            y: pendingButton.height + 4
            margins: 4
            width: 240
            Repeater {
                model: block.pendingMenuShown ? block.pending : []
                MenuButton {
                    required property var modelData
                    objectName: "dailyMenu.pendingAgent." + modelData.id
                    width: parent.width
                    text: Texts.localize(modelData.label || "")
                    onClicked: {
                        pendingMenu.close()
                        block.menu.narrative.handOff(modelData.id)
                    }
                }
            }
        }
    }
}
