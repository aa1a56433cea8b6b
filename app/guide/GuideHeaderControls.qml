import QtQuick
import Quorvin.Guide
import QtQuick.Controls.Basic
import Quorvin.Interface

// The header bar's controls of the connection stage: back to the tool list, the pin toggle and the
// later or close button.
Item {
    id: controls
    property Item view
    readonly property QtObject flow: view.flow

    Button {
        id: chooseTool
        Accessible.onPressAction: chooseTool.clicked()
        objectName: "guide.chooseTool"
        Accessible.name: Texts.localize("AI 工具")
        visible: controls.flow.showsToolDetail && controls.flow.allowsToolSelection
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        implicitHeight: 28
        padding: 0
        background: Item {}
        FocusRing { cornerRadius: 6 }
        contentItem: Row {
            spacing: 4
            GuideSymbol {
                symbol: "chevron.left"
                size: 12
                color: MenuStyle.withAlpha(MenuStyle.primary, 0.72)
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: Texts.localize("AI 工具")
                font.pixelSize: 14
                color: MenuStyle.withAlpha(MenuStyle.primary, 0.72)
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        onClicked: controls.flow.backToToolList()
    }

    Row {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        visible: controls.view.connectionStage

        Button {
            id: pin
            Accessible.onPressAction: { pin.toggle(); pin.toggled(); pin.clicked() }
            objectName: "guide.pin"
            visible: controls.flow.showsToolDetail
            width: 28
            height: 24
            padding: 0
            checkable: true
            checked: controls.flow.pinConnection
            Accessible.name: Texts.localize("连接助手置顶")
            ToolTip.visible: hovered
            ToolTip.text: Texts.localize("连接时置顶，不抢键盘焦点")
            background: Item {}
            FocusRing { cornerRadius: 6 }
            contentItem: Item {
                GuideSymbol {
                    anchors.centerIn: parent
                    symbol: controls.flow.pinConnection ? "pin.fill" : "pin"
                    size: 13
                    color: MenuStyle.secondary
                }
            }
            onToggled: controls.flow.pinConnection = checked
        }

        Button {
            id: defer
            Accessible.onPressAction: defer.clicked()
            objectName: "guide.deferConnection"
            Accessible.name: text
            visible: !controls.view.completion.canComplete
            anchors.verticalCenter: parent.verticalCenter
            padding: 0
            text: Texts.localize(GuideTables.deferTitle(controls.flow.connectionOnly))
            background: Item {}
            FocusRing { cornerRadius: 4 }
            contentItem: Text {
                text: parent.text
                font.pixelSize: 13
                color: MenuStyle.secondary
            }
            onClicked: controls.flow.complete()
        }
    }
}
