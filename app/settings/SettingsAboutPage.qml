import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Interface
import Quorvin.Settings

// About and help: identity and version, the update section, the guide, the support information
// and the three help sheets.
Column {
    id: page
    objectName: "settings.about"
    Accessible.name: Texts.localize("关于与帮助")
    required property Item settings

    padding: 16
    spacing: 14

    SettingsGroup {
        width: page.width - 32
        Row {
            spacing: 12
            Image {
                source: "qrc:/quorvin/icons/quorvin-artwork.svg"
                sourceSize: Qt.size(80, 80)
                width: 40
                height: 40
                smooth: true
                Accessible.ignored: true
            }
            Column {
                spacing: 3
                anchors.verticalCenter: parent.verticalCenter
                Text { Accessible.role: Accessible.StaticText; Accessible.name: text; text: "Quorvin"; font.pixelSize: 14; font.weight: Font.DemiBold; color: MenuStyle.primary }
                TextEdit {
                    objectName: "settings.version"
                    readOnly: true
                    selectByMouse: true
                    text: Texts.format("版本 %@", page.settings.support.versionAndBuild())
                    font.pixelSize: 12
                    color: MenuStyle.secondary
                }
            }
        }
    }

    UpdateSettingsSection {
        width: page.width - 32
        updater: page.settings.updater
    }

    SettingsGroup {
        width: page.width - 32
        SettingsLabelledButton {
            label: Texts.localize("使用指引")
            buttonTitle: Texts.localize("重新查看…")
            buttonName: "settings.reopenGuide"
            onClicked: page.settings.reopenGuide()
        }
        SettingsLabelledButton {
            label: Texts.localize("反馈问题")
            buttonTitle: page.settings.copiedSupportInformation ? Texts.localize("已复制版本信息")
                                                                : Texts.localize("复制版本信息")
            buttonName: "settings.copyFeedbackInformation"
            help: Texts.localize("测试期间，请通过获取应用的原渠道反馈。")
            onClicked: page.settings.copySupportInformation()
        }
        SettingsLabelledButton {
            label: Texts.localize("技术诊断")
            buttonTitle: Texts.localize("查看…")
            buttonName: "settings.openDiagnostics"
            onClicked: page.settings.showSheet("diagnostics")
        }
    }

    SettingsGroup {
        width: page.width - 32
        SettingsLabelledButton {
            label: Texts.localize("隐私说明")
            buttonTitle: Texts.localize("查看…")
            buttonName: "settings.privacy"
            onClicked: page.settings.showSheet("privacy")
        }
        SettingsLabelledButton {
            label: Texts.localize("卸载说明")
            buttonTitle: Texts.localize("查看…")
            buttonName: "settings.uninstall"
            onClicked: page.settings.showSheet("uninstall")
        }
    }
}
