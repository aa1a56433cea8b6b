import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Interface

// DailyMenuButtonStyle: a rounded, softly tinted button of the daily menu. The look (background
// opacity, dimming) comes from MenuTables.buttonLook; the keyboard focus is the shared ring.
AbstractButton {
    id: button
    Accessible.onPressAction: button.clicked()
    property bool filled: false
    property bool dimsWhenDisabled: true
    property bool emphasized: false
    property string symbol
    property color foreground: MenuStyle.primary
    property real fontSize: 12
    property int fontWeight: Font.Normal
    property string toolTipText

    readonly property var look: MenuTables.buttonLook(filled, dimsWhenDisabled, emphasized, enabled, hovered, pressed)

    Accessible.name: text
    hoverEnabled: true
    horizontalPadding: 8
    implicitHeight: Math.max(34, implicitContentHeight + topPadding + bottomPadding)
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    opacity: look.opacity
    font.pixelSize: fontSize
    font.weight: fontWeight

    ToolTip.visible: toolTipText.length > 0 && hovered
    ToolTip.text: toolTipText
    ToolTip.delay: 600

    background: Rectangle {
        radius: 8
        color: button.look.accentBackground ? MenuStyle.withAlpha(MenuStyle.accent, button.look.backgroundOpacity)
                                             : MenuStyle.withAlpha(MenuStyle.primary, button.look.backgroundOpacity)
    }
    FocusRing { cornerRadius: 8 }
    contentItem: Row {
        spacing: 5
        SymbolIcon {
            visible: button.symbol.length > 0
            symbol: button.symbol
            size: button.fontSize + 1
            color: button.foreground
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: button.text
            font: button.font
            color: button.foreground
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
