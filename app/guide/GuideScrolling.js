.pragma library
// Scrolling a part of the guide into view.

// Scrolls `flick` (a Flickable) the least that shows `item` with `margin` points around it: down to
// its bottom when it lies below the visible part, up to its top when it lies above; an item taller
// than the view shows from its top.
function bringIntoView(flick, item, margin) {
    var top = item.mapToItem(flick.contentItem, 0, 0).y - margin
    var bottom = top + item.height + 2 * margin
    var contentY = flick.contentY
    if (bottom > contentY + flick.height) contentY = Math.min(top, bottom - flick.height)
    if (top < contentY) contentY = top
    contentY = Math.max(0, contentY)
    if (contentY !== flick.contentY) flick.contentY = contentY
}
