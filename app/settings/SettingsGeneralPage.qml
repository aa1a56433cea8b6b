import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Interface
import Quorvin.Settings

// General: start at login, keeping the computer awake during AI work, and the language. The login
// item here never waits for an approval, so there is no approval row.
Column {
    id: page
    objectName: "settings.general"
    Accessible.name: Texts.localize("通用")
    required property Item settings
    readonly property QtObject preferences: settings.preferences
    readonly property bool narrativeEnabled: settings.narrative ? settings.narrative.enabled === true : false
    // The language picker's row for the stored choice, in the order of its items.
    readonly property int languageIndex: {
        const language = preferences ? preferences.language : "system"
        return language === "zh-Hans" ? 1 : language === "en" ? 2 : 0
    }

    padding: 20
    spacing: 18

    SettingsGroup {
        width: page.width - 40
        footer: Texts.localize("同时保持屏幕唤醒。手动锁屏、睡眠和合盖不受影响。")
        SettingsSwitch {
            objectName: "settings.launchAtLogin"
            width: parent.width
            label: Texts.localize("登录时启动 Quorvin")
            checked: page.preferences ? (page.preferences.launchAtLoginEnabled === true
                                         || page.preferences.loginItemRequiresApproval === true) : false
            onToggled: (on) => page.preferences.setLaunchAtLogin(on)
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            objectName: "settings.loginItemError"
            visible: text.length > 0
            width: parent.width
            // Already translated by the preferences; a text the table knows is translated again.
            text: page.preferences && page.preferences.loginItemError ? Texts.localize(page.preferences.loginItemError) : ""
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: MenuStyle.red
        }
        SettingsSwitch {
            objectName: "settings.preventAutomaticSleep"
            width: parent.width
            label: Texts.localize("AI 工作时保持电脑唤醒")
            checked: page.preferences ? page.preferences.preventAutomaticSleepDuringAIWork === true : false
            // The preferences write "preventSleepDuringAIWork" before they publish the value.
            onToggled: (on) => { page.preferences.preventAutomaticSleepDuringAIWork = on }
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            objectName: "settings.preventAutomaticSleepError"
            visible: text.length > 0
            width: parent.width
            text: page.preferences && page.preferences.preventSleepError ? Texts.localize(page.preferences.preventSleepError) : ""
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: MenuStyle.red
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            objectName: "settings.sleepInactive"
            visible: page.preferences ? (page.preferences.preventAutomaticSleepDuringAIWork === true && !page.narrativeEnabled) : false
            width: parent.width
            text: Texts.localize("Quorvin 已停用，此选项将在启用后生效。")
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: MenuStyle.secondary
        }
    }

    SettingsGroup {
        width: page.width - 40
        footerObjectName: "settings.languageRestart"
        footer: page.preferences && page.settings.support.restartNoteShown(page.preferences.language)
                ? Texts.localize("语言更改将在下次启动时生效。") : ""
        Item {
            width: parent.width
            height: languagePicker.implicitHeight
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: parent.width - languagePicker.width - 12
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.localize("语言")
                font.pixelSize: 13
                color: MenuStyle.primary
            }
            ComboBox {
                id: languagePicker
                objectName: "settings.language"
                Accessible.name: Texts.localize("语言")
                anchors.right: parent.right
                width: 170
                textRole: "label"
                valueRole: "value"
                font.pixelSize: 13
                implicitHeight: 28
                background: Rectangle {
                    radius: 7
                    color: languagePicker.pressed ? MenuStyle.withAlpha(MenuStyle.primary, 0.1)
                                                  : MenuStyle.withAlpha(MenuStyle.primary, 0.05)
                }
                FocusRing { cornerRadius: 7 }
                // The choice as plain text: the picker itself tells a screen reader its name and
                // value, where the style's read-only text field would be a nameless text box.
                contentItem: Text {
                    Accessible.ignored: true
                    leftPadding: 12
                    rightPadding: languagePicker.indicator.width + 6
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    text: languagePicker.displayText
                    font: languagePicker.font
                    color: MenuStyle.primary
                }
                // The list's rows in our own look, where the style's rows would draw the
                // highlighted one in the accent's white ink on a white band: the colours come from
                // the appearance's table, and the row the keyboard is on carries the focus ring.
                // The keyboard is on the row the list opened on when it opened from the keyboard,
                // and on each row Up or Down moves to; the pointer moving the highlight elsewhere
                // leaves it behind.
                property int keyboardRow: -1
                Keys.onPressed: (event) => {
                    if (popup.visible && event.key === Qt.Key_Up)
                        keyboardRow = Math.max(0, highlightedIndex - 1)
                    else if (popup.visible && event.key === Qt.Key_Down)
                        keyboardRow = Math.min(count - 1, highlightedIndex + 1)
                    event.accepted = false
                }
                delegate: ItemDelegate {
                    id: row
                    required property int index
                    required property var modelData
                    readonly property var colors: Appearance.listRow(highlighted, MenuStyle.dark, MenuStyle.increasedContrast)
                    width: ListView.view.width
                    implicitHeight: 26
                    horizontalPadding: 10
                    verticalPadding: 0
                    text: modelData[languagePicker.textRole]
                    font.pixelSize: 13
                    font.weight: languagePicker.currentIndex === index ? Font.DemiBold : Font.Normal
                    highlighted: languagePicker.highlightedIndex === index
                    hoverEnabled: languagePicker.hoverEnabled
                    background: Rectangle { radius: 5; color: row.colors.row }
                    contentItem: Text {
                        Accessible.ignored: true
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        text: row.text
                        font: row.font
                        color: row.colors.text
                    }
                    FocusRing {
                        cornerRadius: 5
                        keyboardFocus: row.highlighted && languagePicker.keyboardRow === row.index
                    }
                }
                popup: Popup {
                    y: languagePicker.height + 6
                    width: languagePicker.width
                    // Room around the rows for the ring of the first and the last.
                    padding: 6
                    onAboutToShow: languagePicker.keyboardRow = languagePicker.visualFocus ? languagePicker.currentIndex : -1
                    background: Rectangle { radius: 8; color: MenuStyle.surface; border.color: MenuStyle.divider }
                    contentItem: ListView {
                        implicitHeight: contentHeight
                        // A row's ring lies in the gap between rows: the rows of a list share one
                        // z, so the ring cannot lift its row above the next one.
                        spacing: MenuTables.focusRing(true, true, false).outset
                        interactive: false
                        model: languagePicker.delegateModel
                        currentIndex: languagePicker.highlightedIndex
                        highlightMoveDuration: 0
                    }
                }
                // In the order of the language choices; a language's own name is not translated.
                model: [{ value: "system", label: Texts.localize("跟随系统") },
                        { value: "zh-Hans", label: "简体中文" },
                        { value: "en", label: "English" }]
                currentIndex: page.languageIndex
                // The picker shows what the preferences hold afterwards: a choice they could not
                // save springs back.
                onActivated: (index) => {
                    page.preferences.setLanguage(model[index].value)
                    currentIndex = Qt.binding(function () { return page.languageIndex })
                }
            }
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            objectName: "settings.languageError"
            visible: text.length > 0
            width: parent.width
            text: page.preferences && page.preferences.languageError ? Texts.localize(page.preferences.languageError) : ""
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: MenuStyle.red
        }
    }
}
