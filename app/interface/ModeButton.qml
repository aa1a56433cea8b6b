import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Quorvin.Interface

// The collaboration-mode button: the mode's symbol, name and a small chevron on a tinted rounded
// background; it opens a menu of the three modes, each with a one-line explanation.
AbstractButton {
    id: button
    objectName: "dailyMenu.modeMenu"
    Accessible.name: Texts.localize("配合方式")
    Accessible.role: Accessible.ButtonMenu
    Accessible.onPressAction: button.clicked()
    Accessible.description: Texts.localize(item.title)

    // The mode shown (raw value); `selected` asks the owner to change it.
    property string selection: "音乐"
    signal selected(string mode)

    readonly property var item: MenuTables.modeItem(selection)
    readonly property alias menu: modeMenu

    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    font.pixelSize: 13
    font.weight: Font.Medium
    implicitWidth: MenuTables.modeButtonWidth(titleMetrics.advanceWidth)
    implicitHeight: 34

    ToolTip.visible: hovered && !modeMenu.visible
    ToolTip.delay: 600
    ToolTip.text: Texts.localize(item.subtitle)

    TextMetrics { id: titleMetrics; font: button.font; text: Texts.localize(button.item.title) }

    readonly property color foreground: MenuStyle.withAlpha(MenuStyle.primary, pressed ? 0.65 : 1.0)

    background: Rectangle {
        radius: 7
        color: MenuStyle.withAlpha(MenuStyle.primary, button.hovered || button.pressed ? 0.12 : 0.065)
    }
    FocusRing { cornerRadius: 7 }
    contentItem: Item {
        SymbolIcon {
            x: 10 - button.leftPadding
            y: button.height / 2 - 8 - button.topPadding
            size: 16
            symbol: button.item.symbol
            color: button.foreground
        }
        Text {
            x: 33 - button.leftPadding
            width: Math.max(0, button.width - 20 - 8 - 33)
            anchors.verticalCenter: parent.verticalCenter
            text: titleMetrics.text
            font: button.font
            color: button.foreground
        }
        SymbolIcon {
            x: button.width - 20 - button.leftPadding
            y: button.height / 2 - 5 - button.topPadding
            size: 10
            symbol: "chevron.down"
            color: button.foreground
        }
    }

    function openMenu() {
        var overlay = T.Overlay.overlay
        if (!overlay) return
        var corner = button.mapToItem(overlay, 0, 0)
        var origin = MenuTables.modeMenuOrigin(Qt.rect(corner.x, corner.y, button.width, button.height),
                                               modeMenu.implicitWidth, modeMenu.implicitHeight,
                                               Qt.rect(0, 0, overlay.width, overlay.height))
        modeMenu.x = origin.x
        modeMenu.y = origin.y
        modeMenu.open()
    }

    onClicked: openMenu()
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space
                || event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
            openMenu()
            event.accepted = true
        }
    }

    // A menu window that hides takes its open menu with it.
    Connections {
        target: button.Window.window
        function onVisibleChanged() { if (!button.Window.window.visible) modeMenu.close() }
    }

    MenuPopup {
        id: modeMenu
        objectName: "dailyMenu.modeMenu.popup"
        parent: T.Overlay.overlay
        opener: button
        modal: false
        Repeater {
            id: modeItems
            model: MenuTables.modeItems()
            // A menu item by type: a button's own role replaces a role set on it here as soon
            // as a screen reader starts.
            T.MenuItem {
                id: entry
                required property var modelData
                objectName: "dailyMenu.mode." + modelData.mode
                Accessible.name: Texts.localize(modelData.title)
                Accessible.description: Texts.localize(modelData.subtitle)
                Accessible.onPressAction: entry.clicked()
                readonly property bool ticked: modelData.mode === button.selection
                // The tick shows the eye which mode is chosen; a screen reader hears it as the
                // item's checked state. Exclusive, so pressing the chosen item keeps it checked
                // and pressing another moves the check there before the owner's mode follows;
                // after the choice every item shows the owner's mode again, so a choice the owner
                // refused leaves the check on the stored mode.
                checkable: true
                autoExclusive: true
                checked: ticked
                function followSelection() { checked = Qt.binding(function () { return entry.ticked }) }
                focusPolicy: Qt.StrongFocus
                hoverEnabled: true
                width: 250
                // A subtitle wraps rather than being cut; the item grows with it.
                implicitHeight: Math.max(44, subtitleColumn.implicitHeight + 10)
                background: Rectangle {
                    radius: 5
                    color: entry.hovered ? MenuStyle.withAlpha(MenuStyle.accent, 0.16) : "transparent"
                }
                FocusRing { cornerRadius: 5 }
                contentItem: Item {
                    Text {
                        x: 2
                        visible: entry.ticked
                        Accessible.ignored: true
                        text: "✓"
                        font.pixelSize: 12
                        color: MenuStyle.primary
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    SymbolIcon {
                        x: 18
                        size: 13
                        symbol: entry.modelData.symbol
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Column {
                        id: subtitleColumn
                        x: 38
                        width: parent.width - 40
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            width: parent.width
                            text: Texts.localize(entry.modelData.title)
                            font.pixelSize: 13
                            color: MenuStyle.primary
                        }
                        Text {
                            width: parent.width
                            text: Texts.localize(entry.modelData.subtitle)
                            font.pixelSize: 11
                            wrapMode: Text.Wrap
                            color: MenuStyle.secondary
                        }
                    }
                }
                onClicked: {
                    // The owner's mode changes at once, and with it the button's `selection`.
                    modeMenu.close()
                    button.selected(modelData.mode)
                    for (var i = 0; i < modeItems.count; ++i) modeItems.itemAt(i).followSelection()
                }
            }
        }
    }
}
