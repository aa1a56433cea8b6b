import QtQuick
import Quorvin.Guide
import Quorvin.Interface

// The connection stage's footer: "连接其他 AI 工具" and the completion button at the trailing edge.
Item {
    id: footer
    property Item view
    readonly property var completion: view.completion
    height: 36

    Row {
        anchors.right: parent.right
        height: parent.height
        spacing: 12
        GuideNavigationButton {
            visible: footer.completion.connectOtherTools === true
            identifier: "guide.connectOtherTools"
            text: Texts.localize("连接其他 AI 工具")
            onClicked: footer.view.flow.backToToolList()
        }
        Item {
            visible: footer.completion.canComplete === true
            width: 128
            height: 36
            GuideNavigationButton {
                anchors.right: parent.right
                identifier: "guide.connectionComplete"
                prominent: footer.completion.prominent === true
                text: Texts.localize(footer.completion.title || "")
                onClicked: footer.view.flow.complete()
            }
        }
    }
}
