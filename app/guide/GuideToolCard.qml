import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Guide
import Quorvin.Interface

// One row of the tool list: icon, name, where the tool is used, what pressing does, and a check
// mark once connected. A connected or removing tool is not pressable, and then not in the Tab
// order either; a pressable one is a button the keyboard reaches and Space presses.
AbstractButton {
    id: card
    Accessible.onPressAction: card.clicked()
    property string tool
    property var presentation
    property bool removing: false
    property bool reduceMotion: false
    signal activated()

    readonly property var look: GuideTables.toolCard(tool, presentation, removing)
    readonly property bool hovering: hovered && look.pressable

    objectName: "guide.tool." + tool
    Accessible.role: look.pressable ? Accessible.Button : Accessible.StaticText
    Accessible.name: Texts.localize(look.name) + " " + Texts.localize(look.subtitle) + " " + Texts.localize(look.actionWord)
    // What pressing does: the hint the card's table gives while it is pressable, empty otherwise.
    Accessible.description: look.hint ? Texts.localize(look.hint) : ""
    height: 70
    padding: 0
    hoverEnabled: true
    focusPolicy: look.pressable ? Qt.StrongFocus : Qt.NoFocus
    onClicked: if (look.pressable) card.activated()
    HoverHandler { cursorShape: card.look.pressable ? Qt.PointingHandCursor : Qt.ArrowCursor }

    background: Rectangle {
        radius: 16
        color: MenuStyle.withAlpha(MenuStyle.accent, !card.look.pressable ? 0.04
                                   : card.pressed ? 0.13 : card.hovering ? 0.09 : 0.06)
        Behavior on color { enabled: !card.reduceMotion; ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
        FocusRing { control: card; cornerRadius: 16 }
    }

    contentItem: Row {
        leftPadding: 18
        rightPadding: 18
        spacing: 14
        GuideToolIcon {
            anchors.verticalCenter: parent.verticalCenter
            tool: card.tool
        }
        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 36 - 32 - word.width - (check.visible ? check.width + 14 : 0) - 3 * 14
            spacing: 5
            Text {
                width: parent.width
                elide: Text.ElideRight
                text: Texts.localize(card.look.name)
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: MenuStyle.primary
            }
            Text {
                width: parent.width
                elide: Text.ElideRight
                text: Texts.localize(card.look.subtitle)
                font.pixelSize: 11
                color: MenuStyle.secondary
            }
        }
        Text {
            id: word
            anchors.verticalCenter: parent.verticalCenter
            text: Texts.localize(card.look.actionWord)
            font.pixelSize: 13
            font.weight: Font.Medium
            color: card.look.accentWord ? MenuStyle.accent : MenuStyle.secondary
        }
        GuideSymbol {
            id: check
            anchors.verticalCenter: parent.verticalCenter
            visible: card.look.connected
            symbol: "checkmark.circle.fill"
            size: 16
            color: MenuStyle.green
        }
    }
}
