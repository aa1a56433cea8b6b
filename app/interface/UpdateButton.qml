import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Interface

// "查看新版": shown while the updater announces a version it has downloaded and verified; closes
// the menu window and has the updater open that package.
AbstractButton {
    id: button
    Accessible.onPressAction: button.clicked()
    objectName: "dailyMenu.viewUpdate"

    property QtObject updater
    signal activated()

    readonly property string version: updater && updater.availableVersion ? updater.availableVersion : ""
    readonly property var look: MenuTables.updateButtonLook(hovered, visualFocus, pressed, MenuStyle.increasedContrast)

    visible: version.length > 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    leftPadding: 7
    rightPadding: 9
    // The capsule is 22 points high; the button (and so its hit area) at least 32.
    implicitHeight: 32
    implicitWidth: label.implicitWidth + leftPadding + rightPadding
    scale: look.scale
    readonly property string helpText: Texts.format("打开已下载并验证的 %@ 安装包", version)
    Accessible.name: Texts.localize("查看新版")
    Accessible.description: helpText
    ToolTip.visible: hovered
    ToolTip.text: helpText

    background: Item {
        implicitHeight: 32
        Rectangle {
            objectName: "dailyMenu.viewUpdate.capsule"
            width: parent.width
            height: 22
            anchors.verticalCenter: parent.verticalCenter
            radius: height / 2
            color: MenuStyle.withAlpha(MenuStyle.updateAccent, button.look.fillOpacity)
            border.width: button.look.borderWidth
            border.color: MenuStyle.withAlpha(MenuStyle.updateAccent, button.look.borderOpacity)
        }
    }
    // Around the 22-point capsule, not the taller hit area.
    FocusRing {
        id: ring
        anchors.fill: undefined
        anchors.margins: 0
        x: -ring.look.outset
        y: (button.height - 22) / 2 - ring.look.outset
        width: button.width + 2 * ring.look.outset
        height: 22 + 2 * ring.look.outset
        cornerRadius: 11
        onAccent: button.look.active
    }
    contentItem: Row {
        id: label
        spacing: 4
        readonly property color ink: button.look.active ? MenuStyle.updateLabelActive : MenuStyle.updateAccent
        Canvas {
            width: 11; height: 11
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
            property color ink: label.ink
            onInkChanged: requestPaint()
            onPaint: {
                var c = getContext("2d")
                c.reset()
                c.strokeStyle = ink
                c.lineWidth = 1.25
                c.lineCap = "round"
                c.lineJoin = "round"
                c.beginPath()
                c.moveTo(5.5, 9); c.lineTo(5.5, 2.25)
                c.moveTo(2.5, 5.25); c.lineTo(5.5, 2.25); c.lineTo(8.5, 5.25)
                c.stroke()
            }
        }
        Text {
            text: Texts.localize("查看新版")
            font.pointSize: 11.5 * 0.75
            font.weight: Font.DemiBold
            color: label.ink
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    onClicked: {
        activated()
        if (updater) updater.checkForUpdates()
    }
}
