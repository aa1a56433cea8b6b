import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Interface
import Quorvin.Settings

// A labelled switch row of a settings form. The switch always shows the model's value: after a
// press it follows what the model published, so a change the model refused springs back.
Item {
    id: row
    property string label
    property bool checked: false
    signal toggled(bool on)
    readonly property alias control: control
    implicitHeight: Math.max(28, title.implicitHeight)

    Text {
        id: title
        width: parent.width - control.width - 12
        anchors.verticalCenter: parent.verticalCenter
        text: row.label
        wrapMode: Text.WordWrap
        font.pixelSize: 13
        color: row.enabled ? MenuStyle.primary : MenuStyle.tertiary
    }
    MasterSwitch {
        id: control
        objectName: row.objectName + ".switch"
        Accessible.name: row.label
        ToolTip.visible: false
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        checked: row.checked
        onToggled: {
            const wanted = checked
            row.toggled(wanted)
            checked = Qt.binding(function () { return row.checked })
        }
    }
}
