import QtQuick
import QtTest
import Quorvin.Interface
import Quorvin.Settings
import "../../interface/views"

// The TestCase itself is never visible; the views live on a visible stage beside it.
Item {
    width: 700
    height: 600
    Item { id: stage; anchors.fill: parent }

    TestCase {
        id: testCase
        name: "Settings"
        when: windowShown

        Component { id: audioComponent; FakeAudio {} }
        Component { id: narrativeComponent; FakeNarrative {} }
        Component { id: preferencesComponent; FakePreferences {} }
        Component { id: updaterComponent; FakeUpdater {} }
        Component { id: settingsComponent; SettingsView {} }

        function makeSettings(change) {
            var audio = createTemporaryObject(audioComponent, stage)
            var narrative = createTemporaryObject(narrativeComponent, stage)
            var preferences = createTemporaryObject(preferencesComponent, stage)
            var updater = createTemporaryObject(updaterComponent, stage)
            if (change) change(audio, narrative, preferences, updater)
            var view = createTemporaryObject(settingsComponent, stage, { audio: audio, narrative: narrative,
                                                                          preferences: preferences, updater: updater })
            verify(view)
            return { view: view, audio: audio, narrative: narrative, preferences: preferences, updater: updater }
        }
        function page(s, selection) {
            s.view.selection = selection
            var form = findChild(s.view, "settings." + selection)
            verify(form, selection)
            return form
        }
        function localPath(relative) {
            return Qt.resolvedUrl(relative).toString().replace(/^file:\/\//, "")
        }

        SignalSpy { id: guideSpy; signalName: "openGuideRequested" }

        function test_refreshesTheLoginItemWhenItAppears() {
            var s = makeSettings()
            tryCompare(s.preferences, "refreshes", 1)
            wait(20)
            compare(s.preferences.refreshes, 1, "once, however many signs of appearing came together")
        }

        function test_tabsShowTheirPages() {
            var s = makeSettings()
            verify(findChild(s.view, "settings.general"))
            var general = findChild(s.view, "settings.tab.general"), about = findChild(s.view, "settings.tab.about")
            verify(general.Accessible.selected && !about.Accessible.selected, "the open page's tab is selected")
            mouseClick(about)
            compare(s.view.selection, "about")
            verify(about.Accessible.selected && !general.Accessible.selected, "the selection follows the page")
            verify(findChild(s.view, "settings.about"))
            tryVerify(function () { return !findChild(s.view, "settings.general") })
        }

        // Running in English on an English system: "system" needs no restart, Chinese does.
        function test_restartNoteFollowsTheResolvedChoice() {
            var s = makeSettings()
            s.view.support.interfaceLanguage = "en"
            s.view.support.preferredLanguages = ["en-GB", "zh-CN"]
            page(s, "tools")
            var note = findChild(page(s, "general"), "settings.languageRestart")
            verify(note)
            compare(note.visible, false, "system resolves to the running English")
            var picker = findChild(s.view, "settings.language")
            compare(picker.currentText, "跟随系统")
            s.preferences.setLanguage("zh-Hans")
            compare(picker.currentText, "简体中文")
            compare(note.visible, true)
            compare(note.text, "语言更改将在下次启动时生效。")
            s.preferences.setLanguage("system")
            compare(note.visible, false)
        }

        function test_languagePickerWritesThroughThePreferences() {
            var s = makeSettings()
            var picker = findChild(s.view, "settings.language")
            picker.activated(2)
            compare(s.preferences.calls, ["setLanguage:en"])
            compare(picker.currentIndex, 2)
        }

        // The language list's ring marks the row the keyboard is on: the row the list opens on
        // when it opens from the keyboard, then each row Up or Down moves to; never more than one
        // row shows it.
        function test_theLanguageListsRingFollowsTheKeyboard() {
            var s = makeSettings()
            var picker = findChild(s.view, "settings.language")
            var list = picker.popup.contentItem
            var ringOf = function(row) {
                for (var i = 0; i < row.children.length; ++i)
                    if (row.children[i].look !== undefined && row.children[i].cornerRadius !== undefined) return row.children[i]
                return null
            }
            // The rows showing the ring, by index.
            var ringed = function() {
                var rows = []
                for (var i = 0; i < list.count; ++i)
                    if (ringOf(list.itemAtIndex(i)).visible) rows.push(i)
                return rows
            }

            mouseClick(picker)
            tryVerify(function() { return picker.popup.opened })
            compare(ringed(), [], "opened with the mouse")
            keyClick(Qt.Key_Down)
            compare(ringed(), [1], "moved by the keyboard")
            keyClick(Qt.Key_Escape)
            tryVerify(function() { return !picker.popup.visible })

            // Tabbed to from elsewhere.
            s.view.forceActiveFocus()
            picker.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            tryVerify(function() { return picker.popup.opened })
            compare(ringed(), [0], "opened from the keyboard, on the chosen row")
            keyClick(Qt.Key_Down)
            compare(ringed(), [1])
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(ringed(), [2], "the last row keeps it")
            keyClick(Qt.Key_Escape)
            compare(s.preferences.calls, [], "nothing was chosen")
        }

        function test_launchAtLoginSwitchCallsThePreferences() {
            var s = makeSettings(function (audio, narrative, preferences) {
                preferences.loginItemError = "未能更改登录启动，请在系统设置中检查登录项。"
            })
            var error = findChild(s.view, "settings.loginItemError")
            verify(error.visible)
            var control = findChild(s.view, "settings.launchAtLogin.switch")
            mouseClick(control)
            compare(s.preferences.calls, ["setLaunchAtLogin:true"])
            verify(control.checked)
        }

        // A login item that cannot be changed: the switch shows the model's state, not the press.
        function test_aRefusedSwitchSpringsBack() {
            var s = makeSettings(function (audio, narrative, preferences) { preferences.loginItemWritable = false })
            var control = findChild(s.view, "settings.launchAtLogin.switch")
            mouseClick(control)
            compare(s.preferences.calls, ["setLaunchAtLogin:true"])
            verify(!control.checked)
            s.preferences.loginItemWritable = true
            mouseClick(control)
            verify(control.checked)
        }

        function test_keepAwakeNoteWaitsForTheProduct() {
            var s = makeSettings(function (audio, narrative) { narrative.enabled = false })
            var inactive = findChild(s.view, "settings.sleepInactive")
            verify(inactive.visible)
            s.narrative.enabled = true
            verify(!inactive.visible)
            compare(s.preferences.preventAutomaticSleepDuringAIWork, true, "the switch is left alone")
            s.narrative.enabled = false
            verify(inactive.visible)
            mouseClick(findChild(s.view, "settings.preventAutomaticSleep.switch"))
            compare(s.preferences.preventAutomaticSleepDuringAIWork, false)
            verify(!inactive.visible)
        }

        function test_copyingTwiceKeepsTheTitle() {
            var s = makeSettings()
            page(s, "about")
            var button = findChild(s.view, "settings.copyFeedbackInformation")
            verify(button)
            compare(button.text, "复制版本信息")
            mouseClick(button)
            compare(button.text, "已复制版本信息")
            mouseClick(button)
            compare(button.text, "已复制版本信息")
            compare(s.view.support.supportInformation().split("\n")[0].indexOf("Quorvin "), 0)
        }

        function test_versionLine_data() {
            return [
                { tag: "no Info keys at all", prefix: "/nonexistent", line: "版本 — (—)" },
                { tag: "a build that is not text", prefix: "bundle-without-build", line: "版本 1.2 (—)" },
            ]
        }
        function test_versionLine(data) {
            var s = makeSettings()
            s.view.support.bundlePrefix = data.prefix[0] === "/" ? data.prefix : localPath(data.prefix)
            page(s, "about")
            compare(findChild(s.view, "settings.version").text, data.line)
            compare(s.view.support.supportInformation().split("\n")[0], "Quorvin " + data.line.substring(3))
        }

        function test_updateSection_data() {
            return [
                { tag: "nothing found", version: "", label: "软件更新", title: "检查更新…", can: true, enabled: true },
                { tag: "found by a scheduled check", version: "1.4.0", label: "新版本 1.4.0 可用", title: "查看更新…",
                  can: false, enabled: true },
                { tag: "checker busy", version: "", label: "软件更新", title: "检查更新…", can: false, enabled: false },
            ]
        }
        function test_updateSection(data) {
            var s = makeSettings(function (audio, narrative, preferences, updater) {
                updater.availableVersion = data.version
                updater.canCheckForUpdates = data.can
            })
            page(s, "about")
            var button = findChild(s.view, "settings.checkForUpdates")
            compare(button.text, data.title)
            compare(button.parent.children[0].text, data.label)
            compare(button.enabled, data.enabled)
            if (data.enabled) {
                mouseClick(button)
                compare(s.updater.checks, 1)
            }
        }

        function test_updateStatusShowsWhyUpdatesAreOff() {
            var s = makeSettings(function (audio, narrative, preferences, updater) {
                updater.isStarted = false
                updater.canCheckForUpdates = false
                updater.statusText = "此构建尚未配置更新。"
            })
            page(s, "about")
            compare(findChild(s.view, "settings.updateStatus").text, "此构建尚未配置更新。")
            // The stored choice stays on, yet a switch that cannot check does not show on.
            compare(s.updater.automaticallyChecksForUpdates, true)
            var automatic = findChild(s.view, "settings.automaticUpdateChecks.switch")
            compare(automatic.enabled, false)
            compare(automatic.checked, false)
        }

        function test_aDailyCheckChoiceThatWasNotSavedSpringsBackAndSaysSo() {
            var s = makeSettings(function (audio, narrative, preferences, updater) { updater.writable = false })
            page(s, "about")
            var automatic = findChild(s.view, "settings.automaticUpdateChecks.switch")
            var error = findChild(s.view, "settings.automaticUpdateChecksError")
            verify(!error.visible)
            mouseClick(automatic)
            verify(automatic.checked, "the stored choice is shown")
            verify(error.visible)
            compare(error.text, s.updater.automaticChecksError)
            s.updater.writable = true
            mouseClick(automatic)
            verify(!automatic.checked)
        }

        function test_reopeningTheGuide_data() {
            return [
                { tag: "completed user", disposition: "completed", writes: ["setFirstUseDisposition:newUser"] },
                { tag: "already new", disposition: "newUser", writes: [] },
            ]
        }
        function test_reopeningTheGuide(data) {
            var s = makeSettings(function (audio) { audio.firstUse = { disposition: data.disposition } })
            guideSpy.clear()
            guideSpy.target = s.view
            page(s, "about")
            mouseClick(findChild(s.view, "settings.reopenGuide"))
            compare(s.audio.calls, data.writes)
            compare(guideSpy.count, 1)
            compare(guideSpy.signalArguments[0][0], false, "the whole guide")
            compare(guideSpy.signalArguments[0][1], "")
            compare(guideSpy.signalArguments[0][2], true, "rebuilt")
        }

        // "继续连接" only opens the guide (the controller is already connecting); "连接" also
        // starts the connection, after which the row offers "继续连接".
        function test_connectButtons_data() {
            return [
                { tag: "continue", state: "actionRequired", title: "继续连接", after: "actionRequired", afterTitle: "继续连接" },
                { tag: "connect", state: "unconfigured", title: "连接", after: "waiting", afterTitle: "继续连接" },
                { tag: "check again", state: "hostUnavailable", title: "重新检测", after: "waiting", afterTitle: "继续连接" },
            ]
        }
        function test_connectButtons(data) {
            var s = makeSettings(function (audio) {
                audio.toolStates = Object.assign({}, audio.toolStates, { cursor: data.state })
            })
            page(s, "tools")
            guideSpy.clear()
            guideSpy.target = s.view
            var button = findChild(s.view, "settings.connect.cursor")
            verify(button)
            compare(button.text, data.title)
            mouseClick(button)
            compare(guideSpy.count, 1)
            compare(guideSpy.signalArguments[0][0], true, "connection only")
            compare(guideSpy.signalArguments[0][1], "cursor")
            compare(guideSpy.signalArguments[0][2], false, "not rebuilt")
            compare(s.audio.calls, ["connect:cursor"])
            compare(s.audio.toolStates.cursor, data.after)
            compare(button.text, data.afterTitle)
        }

        function test_aCompleteRowShowsTheCheckmarkAndNoButton() {
            var s = makeSettings(function (audio) {
                audio.toolStates = Object.assign({}, audio.toolStates, { claudeCLI: "complete" })
                audio.claudeCodeIntegrationEnabled = true
            })
            page(s, "tools")
            verify(findChild(s.view, "settings.connectionCheckmark.claudeCLI").visible)
            compare(findChild(s.view, "settings.connectionStatusText.claudeCLI").text, "已配置")
            verify(!findChild(s.view, "settings.connect.claudeCLI").visible)
            verify(findChild(s.view, "connection.options.claudeCLI").visible, "the removal control stays")
        }

        function test_aRemovingDesktopRowKeepsNameNoteAndControl() {
            var s = makeSettings(function (audio) { audio.desktopRemovalInProgress = true })
            page(s, "tools")
            verify(!findChild(s.view, "settings.connectionStatus.codexDesktop").visible)
            verify(!findChild(s.view, "settings.connect.codexDesktop").visible)
            verify(findChild(s.view, "settings.note.codexDesktop").visible)
            verify(findChild(s.view, "connection.removing.codexDesktop").visible)
            verify(findChild(s.view, "settings.connect.codexCLI").visible, "other rows are unaffected")
        }

        function test_returnClosesASheet_data() {
            return [
                { tag: "diagnostics", topic: "diagnostics", width: 620, height: 540, button: "settings.openDiagnostics" },
                { tag: "privacy", topic: "privacy", width: 540, height: 400, button: "settings.privacy" },
                { tag: "uninstall", topic: "uninstall", width: 540, height: 400, button: "settings.uninstall" },
            ]
        }
        function test_returnClosesASheet(data) {
            var s = makeSettings()
            page(s, "about")
            findChild(s.view, data.button).clicked()
            compare(s.view.activeSheet, data.topic)
            var sheet = findChild(s.view, "settings.sheet." + data.topic)
            verify(sheet)
            tryVerify(function () { return sheet.Window.active }, 5000, "the sheet takes the keyboard")
            compare(sheet.width, data.width)
            compare(sheet.height, data.height)
            keyClick(Qt.Key_Return)
            compare(s.view.activeSheet, "")
            tryVerify(function () { return !sheet.Window.window.visible })
        }

        function test_doneClosesASheet() {
            var s = makeSettings()
            s.view.showSheet("privacy")
            var done = findChild(s.view, "settings.sheetDone")
            tryVerify(function () { return done.Window.window.visible })
            compare(done.text, "完成")
            done.clicked()
            compare(s.view.activeSheet, "")
        }
    }
}
