import QtQuick
import Quorvin.Interface

// The root of a window's view (the menu, the settings, the guide through the menu view): its
// window's background and the standard controls inside it (tool tips, scroll bars, menus, dialogs,
// busy indicators) take the views' colours in the desktop's appearance, and follow it live.
Item {
    id: viewRoot

    palette {
        window: MenuStyle.background
        windowText: MenuStyle.primary
        base: MenuStyle.card
        alternateBase: MenuStyle.surface
        text: MenuStyle.primary
        button: MenuStyle.surface
        buttonText: MenuStyle.primary
        brightText: MenuStyle.accentInk
        toolTipBase: MenuStyle.surface
        toolTipText: MenuStyle.primary
        light: MenuStyle.card
        midlight: MenuStyle.surface
        // The scroll bars' thumb: the style draws it in this role.
        mid: MenuStyle.scrollThumb
        dark: MenuStyle.secondary
        shadow: MenuStyle.shadow
        highlight: MenuStyle.accent
        highlightedText: MenuStyle.accentInk
    }

    Binding {
        target: viewRoot.Window.window
        when: viewRoot.Window.window !== null
        property: "color"
        value: MenuStyle.background
    }
}
