import QtQuick
import Quorvin.Interface

// Keeps the control the keyboard moves to in sight: when the focus enters the content of
// `flickable` at a place outside its visible part, the content scrolls just far enough to show the
// control with its focus ring. A scrolling part inside that content scrolls first, then the
// content around it. `revealOpened` brings a part that just opened below the visible one into
// sight the same way, up to its edges.
Item {
    id: follower
    property Flickable flickable: null
    readonly property Item focusItem: Window.activeFocusItem

    visible: false
    onFocusItemChanged: reveal(focusItem)

    function reveal(item) { bring(item, true) }
    function revealOpened(item) { bring(item, false) }

    function bring(item, ringRoom) {
        if (!item || !flickable || !holds(item)) return
        for (var above = item.parent; above; above = above.parent) {
            if (above.flickableDirection !== undefined) show(above, item, ringRoom)   // a Flickable
            if (above === flickable) return
        }
    }
    function show(view, item, ringRoom) {
        var box = item.mapToItem(view.contentItem, 0, 0, item.width, item.height)
        view.contentY = MenuTables.revealedContentY(box.y, box.y + box.height, view.contentY,
                                                    view.height, view.contentHeight, ringRoom)
    }
    function holds(item) {
        for (var above = item.parent; above; above = above.parent)
            if (above === flickable.contentItem) return true
        return false
    }
}
