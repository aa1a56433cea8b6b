import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Interface
import Quorvin.Settings

// The update service's group on the about page: check for updates (or look at the one found), the
// daily automatic check, and why updates are unavailable when they are.
SettingsGroup {
    id: section
    property QtObject updater
    readonly property string availableVersion: updater && updater.availableVersion ? updater.availableVersion : ""

    SettingsLabelledButton {
        label: section.availableVersion.length > 0 ? Texts.format("新版本 %@ 可用", section.availableVersion)
                                                   : Texts.localize("软件更新")
        buttonTitle: section.availableVersion.length > 0 ? Texts.localize("查看更新…") : Texts.localize("检查更新…")
        buttonName: "settings.checkForUpdates"
        buttonEnabled: section.updater ? (section.updater.canRetryStart === true || section.updater.canCheckForUpdates === true
                                          || section.availableVersion.length > 0) : false
        onClicked: section.updater.checkForUpdates()
    }
    SettingsSwitch {
        objectName: "settings.automaticUpdateChecks"
        width: parent.width
        label: Texts.localize("每日自动检查更新")
        enabled: section.updater ? section.updater.isStarted === true : false
        // Without a working update service nothing checks, whatever the stored choice says.
        checked: enabled && section.updater.automaticallyChecksForUpdates === true
        onToggled: (on) => { section.updater.automaticallyChecksForUpdates = on }
    }
    FailureNote {
        objectName: "settings.automaticUpdateChecksError"
        width: parent.width
        // Already translated by the update service; a text the table knows is translated again.
        source: section.updater && section.updater.automaticChecksError ? section.updater.automaticChecksError : ""
    }
    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        objectName: "settings.updateStatus"
        visible: text.length > 0
        width: parent.width
        text: section.updater && section.updater.statusText ? Texts.localize(section.updater.statusText) : ""
        wrapMode: Text.WordWrap
        font.pixelSize: 12
        color: MenuStyle.secondary
    }
}
