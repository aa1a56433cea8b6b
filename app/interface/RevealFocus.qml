import QtQuick
import Quorvin.Interface

// Keeps the control the keyboard moves to in sight: when the focus enters the content of
// `flickable` at a place outside its visible part, the content scrolls just far enough to show the
// control with its focus ring.
Item {
    id: follower
    property Flickable flickable: null
    readonly property Item focusItem: Window.activeFocusItem

    visible: false
    onFocusItemChanged: reveal(focusItem)

    function reveal(item) {
        if (!item || !flickable || !holds(item)) return
        var box = item.mapToItem(flickable.contentItem, 0, 0, item.width, item.height)
        flickable.contentY = MenuTables.revealedContentY(box.y, box.y + box.height, flickable.contentY,
                                                         flickable.height, flickable.contentHeight)
    }
    function holds(item) {
        for (var above = item.parent; above; above = above.parent)
            if (above === flickable.contentItem) return true
        return false
    }
}
