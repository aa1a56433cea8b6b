import QtQuick
import QtQuick.Controls.Basic
import "ConnectionFields.js" as ConnectionFields
import QtQuick.Templates as T
import Quorvin.Interface

// One tool's removal control: "移除连接" or "重试移除" behind a small options menu, confirmed in a
// dialog; a progress line while the desktop removal runs; nothing when there is nothing to remove.
Item {
    id: control
    objectName: "connection.control." + tool

    required property QtObject audio
    required property string tool

    readonly property string presentation: MenuTables.removalPresentation(tool, ConnectionFields.of(audio))
    readonly property string displayName: Texts.localize(MenuTables.toolDisplayName(tool))
    readonly property string question: Texts.format("移除与 %@ 的连接？", displayName)
    // The user asked to remove and the request still stands.
    property bool pending: false
    property bool showingConfirmation: false
    // The keyboard opened the options or moved in them: the focus shows where it goes and comes back.
    readonly property bool fromKeyboard: optionsMenu.fromKeyboard

    implicitWidth: presentation === "removing" ? removingRow.implicitWidth
                 : presentation === "unavailable" ? 0 : 24
    implicitHeight: presentation === "unavailable" ? 0 : 24

    onPresentationChanged: {
        if (presentation === "unavailable" || presentation === "removing") {
            pending = false
            showingConfirmation = false
        }
    }

    function request() {
        optionsMenu.close()
        pending = presentation === "remove" || presentation === "retry"
        showingConfirmation = pending
    }
    function confirm() {
        if (pending && (presentation === "remove" || presentation === "retry")) {
            switch (tool) {
            case "codexCLI": audio.removeCodexConnection(); break
            case "codexDesktop": audio.removeDesktopConnection(); break
            case "claudeCLI": audio.setClaudeCodeIntegrationEnabled(false, ""); break
            case "cursor": audio.setCursorIntegrationEnabled(false); break
            }
        }
        pending = false
        showingConfirmation = false
    }
    function cancel() {
        pending = false
        showingConfirmation = false
    }
    // Once the confirmation closed, the keyboard is back where it started (the menu gives it back itself).
    function returnFocus() {
        if (!optionsMenu.visible && !confirmation.visible && optionsButton.visible)
            optionsButton.forceActiveFocus(optionsMenu.focusReason)
    }

    Row {
        id: removingRow
        objectName: "connection.removing." + control.tool
        Accessible.name: Texts.localize("正在移除…")
        visible: control.presentation === "removing"
        spacing: 6
        BusyIndicator { width: 14; height: 14; running: parent.visible; anchors.verticalCenter: parent.verticalCenter }
        Text { text: Texts.localize("正在移除…"); font.pixelSize: 11; color: MenuStyle.secondary; anchors.verticalCenter: parent.verticalCenter }
    }

    AbstractButton {
        id: optionsButton
        Accessible.onPressAction: optionsButton.clicked()
        objectName: "connection.options." + control.tool
        Accessible.name: Texts.format("%@ 连接选项", control.displayName)
        Accessible.role: Accessible.ButtonMenu
        visible: control.presentation === "remove" || control.presentation === "retry"
        width: 24; height: 24
        hoverEnabled: true
        ToolTip.visible: hovered && !optionsMenu.visible
        ToolTip.text: Texts.localize("更多连接选项")
        background: Rectangle { radius: 5; color: optionsButton.hovered ? MenuStyle.withAlpha(MenuStyle.primary, 0.06) : "transparent" }
        contentItem: Item { SymbolIcon { anchors.centerIn: parent; symbol: "ellipsis"; size: 14; color: MenuStyle.secondary } }
        FocusRing { cornerRadius: 5 }
        onClicked: {
            var corner = optionsButton.mapToItem(T.Overlay.overlay, 0, optionsButton.height)
            optionsMenu.x = Math.max(4, corner.x + optionsButton.width - optionsMenu.implicitWidth)
            optionsMenu.y = corner.y + 2
            optionsMenu.open()
        }
    }

    // The keyboard goes into the open menu, onto its one item, so Return asks to remove; Escape
    // gives it back to the options button.
    MenuPopup {
        id: optionsMenu
        parent: T.Overlay.overlay
        opener: optionsButton
        padding: 4
        MenuButton {
            objectName: "connection.remove." + control.tool
            text: Texts.localize(MenuTables.removalActionTitle(control.presentation))
            foreground: MenuStyle.red
            onClicked: control.request()
        }
    }

    // Named by its question, which a screen reader says as it opens; it opens on Cancel, so a stray
    // Return or Space removes nothing, with Cancel's focus ring showing where they act when the
    // options were opened from the keyboard (none after a click), and gives the keyboard back to
    // the options button as it closes.
    Dialog {
        id: confirmation
        objectName: "connection.confirmation." + control.tool
        parent: T.Overlay.overlay
        title: control.question
        // The question is drawn in the content, in the menu's type; the style's header would repeat it.
        header: null
        modal: true
        focus: true
        visible: control.showingConfirmation
        width: Math.min(360, parent ? parent.width - 24 : 360)
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? (parent.height - height) / 2 : 0
        padding: 20
        // Every time, whichever button had the focus when it last closed.
        onOpened: {
            cancelButton.forceActiveFocus()
            // Set even when Cancel kept the focus from the last time, whose reason may differ.
            cancelButton.focusReason = control.fromKeyboard ? Qt.TabFocusReason : Qt.PopupFocusReason
        }
        onClosed: {
            if (control.showingConfirmation) control.cancel()
            control.returnFocus()
        }
        background: Rectangle { radius: 12; color: MenuStyle.surface; border.color: MenuStyle.divider }
        contentItem: Column {
            spacing: 12
            Text {
                objectName: "connection.question." + control.tool
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: confirmation.availableWidth
                text: control.question
                wrapMode: Text.WordWrap
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: MenuStyle.primary
            }
            Text {
                objectName: "connection.message." + control.tool
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: confirmation.availableWidth
                text: Texts.localize(MenuTables.removalConfirmationMessage(control.tool))
                wrapMode: Text.WordWrap
                font.pixelSize: 12
                color: MenuStyle.secondary
            }
            Row {
                spacing: 8
                anchors.right: parent.right
                MenuButton {
                    id: cancelButton
                    objectName: "connection.cancelRemoval." + control.tool
                    filled: true
                    text: Texts.localize("取消")
                    onClicked: control.cancel()
                }
                MenuButton {
                    objectName: "connection.confirmRemoval." + control.tool
                    filled: true
                    foreground: MenuStyle.red
                    text: Texts.localize(MenuTables.removalActionTitle(control.presentation))
                    onClicked: control.confirm()
                }
            }
        }
    }
}
