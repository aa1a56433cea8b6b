import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Interface

// A menu of the daily menu's own look: a column of items on the surface colour. Up and Down move
// the keyboard from item to item, round at the ends; the first press after a click shows the ring
// on the item the keyboard is already on.
FocusPopup {
    id: popup
    default property alias items: column.data

    padding: 5
    background: Rectangle { radius: 8; color: MenuStyle.surface; border.color: MenuStyle.divider }
    contentItem: Column {
        id: column
        Keys.onUpPressed: popup.step(false)
        Keys.onDownPressed: popup.step(true)
    }

    function step(forward) {
        var current = column.Window.activeFocusItem
        fromKeyboard = true
        if (holds(current) && !current.visualFocus) {
            // Already focused, so only the reason changes.
            current.focusReason = Qt.TabFocusReason
            return
        }
        var next = holds(current) ? current.nextItemInFocusChain(forward) : column.nextItemInFocusChain(forward)
        if (holds(next)) next.forceActiveFocus(Qt.TabFocusReason)
    }
}
