import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Interface

// A popup the keyboard goes into: as it opens, its first control takes the focus, Tab goes round
// its own controls only, and however it closes (Escape, one of its controls, a click outside) the
// focus goes back to `opener`. The ring shows on either end only when the keyboard opened it (the
// opener showed its ring then) or moved inside it since.
Popup {
    id: popup
    property Item opener: null
    property bool fromKeyboard: false
    readonly property int focusReason: fromKeyboard ? Qt.TabFocusReason : Qt.PopupFocusReason

    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onAboutToShow: fromKeyboard = opener !== null && opener.visualFocus === true
    onOpened: {
        var first = contentItem ? contentItem.nextItemInFocusChain(true) : null
        if (holds(first)) first.forceActiveFocus(focusReason)
    }
    onClosed: {
        if (opener && opener.visible && opener.enabled && opener.Window.window && opener.Window.window.visible)
            opener.forceActiveFocus(focusReason)
    }

    // Whether the item lies inside the popup's content.
    function holds(item) {
        for (var above = item; above; above = above.parent)
            if (above === contentItem) return item !== contentItem
        return false
    }
}
