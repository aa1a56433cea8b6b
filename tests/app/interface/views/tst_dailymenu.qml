import QtQuick
import QtTest
import Quorvin.Interface

// The TestCase itself is never visible; the views live on a visible stage beside it.
Item {
    width: 400
    height: 800
    Item { id: stage; anchors.fill: parent }

    TestCase {
        id: testCase
        name: "DailyMenu"
        when: windowShown

        Component { id: audioComponent; FakeAudio {} }
        Component { id: narrativeComponent; FakeNarrative {} }
        Component { id: updaterComponent; FakeUpdater {} }
        Component { id: menuComponent; MenuBarContentView {} }
        Component { id: guideComponent; Item { objectName: "guide.stub" } }

        // A menu for a connected user in music mode; `change` adjusts the models before it is built.
        function makeMenu(change, properties) {
            var audio = createTemporaryObject(audioComponent, stage)
            audio.toolStates = { codexCLI: "complete", codexDesktop: "unconfigured", claudeCLI: "unconfigured", cursor: "unconfigured" }
            var narrative = createTemporaryObject(narrativeComponent, stage)
            if (change) change(audio, narrative)
            var props = { audioController: audio, narrative: narrative, menuHeightLimit: 620 }
            for (var key in properties) props[key] = properties[key]
            var menu = createTemporaryObject(menuComponent, stage, props)
            verify(menu)
            return { menu: menu, audio: audio, narrative: narrative }
        }

        // Opening the guide or the settings hides the window that hosts the menu: here, the test's
        // own; it is shown again for the next test.
        function cleanup() {
            var window = stage.Window.window
            if (window && !window.visible) {
                window.show()
                waitForRendering(stage)
            }
        }

        function find(menu, name) {
            var item = findChild(menu, name)
            verify(item, name)
            return item
        }

        function test_waitingAgentsMenu_data() {
            return [
                { tag: "shown with three waiting agents", enabled: true, countdown: {}, shown: true },
                { tag: "absent while switched off", enabled: false, countdown: {}, shown: false },
                { tag: "absent during a countdown", enabled: true, countdown: { kind: "human" }, shown: false },
            ]
        }
        function test_waitingAgentsMenu(data) {
            var m = makeMenu(function (audio, narrative) {
                narrative.enabled = data.enabled
                narrative.countdown = data.countdown
                narrative.pending = [{ id: "a", label: "Codex · api", state: "ready" },
                                     { id: "b", label: "Claude · web", state: "ready" },
                                     { id: "c", label: "Cursor · app", state: "ready" }]
            })
            var button = find(m.menu, "dailyMenu.pendingAgents")
            compare(button.visible, data.shown)
            if (data.shown) compare(button.text, "待接手 · 3")
        }

        function test_switchedOffReadsStoppedInSecondaryStyle() {
            var m = makeMenu(function (audio, narrative) { narrative.enabled = false })
            compare(find(m.menu, "dailyMenu.switchState").text, "停用")
            var title = find(m.menu, "dailyMenu.experienceTitle")
            compare(title.text, "已停用")
            compare(title.color, MenuStyle.secondary)
        }

        function test_updateButtonOnlyWithAnUpdaterThatAnnouncesAVersion() {
            var without = makeMenu(null, {})
            compare(find(without.menu, "dailyMenu.viewUpdate").visible, false)
            verify(find(without.menu, "dailyMenu.more").visible)

            var updater = createTemporaryObject(updaterComponent, stage)
            var m = makeMenu(null, { updater: updater })
            var button = find(m.menu, "dailyMenu.viewUpdate")
            compare(button.visible, false)
            updater.availableVersion = "1.4.0"
            compare(button.visible, true)
            compare(button.helpText, "打开已下载并验证的 1.4.0 安装包")
            button.clicked()
            compare(updater.checks, 1)
            // A 22-point capsule in a hit area at least 32 high: a click just above the capsule counts.
            verify(button.height >= 32, "the hit area is " + button.height + " high")
            compare(findChild(button, "dailyMenu.viewUpdate.capsule").height, 22)
            waitForRendering(m.menu)
            mouseClick(button, button.width / 2, 2)
            compare(updater.checks, 2)
        }

        SignalSpy { id: guideSpy; signalName: "openGuideRequested" }

        function test_guideItemStartsAgainAsANewUser_data() {
            return [
                { tag: "completed", disposition: "completed", title: "使用指引…", writes: ["setFirstUseDisposition:newUser"] },
                { tag: "already new", disposition: "newUser", title: "开始使用…", writes: [] },
            ]
        }
        function test_guideItemStartsAgainAsANewUser(data) {
            var m = makeMenu(function (audio) { audio.firstUse = { disposition: data.disposition } })
            guideSpy.clear()
            guideSpy.target = m.menu
            var item = find(m.menu, "dailyMenu.guide")
            compare(item.text, data.title)
            item.clicked()
            compare(m.audio.calls, data.writes)
            compare(m.audio.firstUse.disposition, "newUser")
            compare(guideSpy.count, 1)
            compare(guideSpy.signalArguments[0][0], false, "the full guide")
        }

        function test_connectionButtonOpensTheGuideForConnecting() {
            var m = makeMenu(function (audio) {
                audio.toolStates = { codexCLI: "hostUnavailable", codexDesktop: "unconfigured", claudeCLI: "hostUnavailable", cursor: "unconfigured" }
            })
            var button = find(m.menu, "dailyMenu.connectionAction")
            verify(button.visible)
            compare(button.text, "连接 AI 工具")
            guideSpy.clear()
            guideSpy.target = m.menu
            button.clicked()
            compare(guideSpy.count, 1)
            compare(guideSpy.signalArguments[0][0], true, "connection only")
        }

        function test_scrollsOnlyWhenTheColumnIsTallerThanTheLimit() {
            var roomy = makeMenu(null, { menuHeightLimit: 620 })
            var daily = find(roomy.menu, "dailyMenu")
            verify(!daily.scrolls)
            verify(!find(roomy.menu, "dailyMenu.scrollBar").visible)
            compare(roomy.menu.implicitHeight, daily.naturalHeight)

            var tight = makeMenu(null, { menuHeightLimit: 300 })
            var tightDaily = find(tight.menu, "dailyMenu")
            verify(tightDaily.naturalHeight > 300)
            verify(tightDaily.scrolls)
            verify(find(tight.menu, "dailyMenu.scrollBar").visible)
            compare(tight.menu.implicitHeight, 300)
        }

        function test_aNewFailureIdReopensAClosedCallout() {
            var m = makeMenu(function (audio, narrative) {
                audio.currentMediaOwner = "org.mpris.MediaPlayer2.mpv"
                narrative.mediaFailure = { id: "F1", action: "play", reason: "commandNotSent" }
            })
            var row = find(m.menu, "dailyMenu.mediaRow")
            var callout = find(m.menu, "dailyMenu.mediaIssueCallout")
            verify(callout.visible)
            callout.dismiss()
            verify(!callout.visible)
            m.narrative.mediaFailure = { id: "F2", action: "play", reason: "commandNotSent" }
            verify(callout.visible, "same text, new failure")
            compare(row.issue, "播放指令未发送，请再试一次。")
        }

        function test_modeButtonOpensItsMenuFromTheKeyboardAndWritesTheChoice() {
            var m = makeMenu(null)
            var button = find(m.menu, "dailyMenu.modeMenu")
            button.forceActiveFocus()
            keyClick(Qt.Key_Down)
            verify(button.menu.opened || button.menu.visible)
            var podcast = findChild(button.menu.contentItem, "dailyMenu.mode.播客")
            var music = findChild(button.menu.contentItem, "dailyMenu.mode.音乐")
            var video = findChild(button.menu.contentItem, "dailyMenu.mode.视频")
            verify(podcast && music && video)
            verify(music.checked && !podcast.checked && !video.checked, "the chosen mode's item is checked")
            podcast.clicked()
            compare(m.narrative.calls, ["setMode:播客"])
            compare(button.selection, "播客")
            verify(podcast.checked && !music.checked)
            // The button keeps following the owner's mode after a choice.
            m.narrative.mode = "视频"
            compare(button.selection, "视频")
            verify(video.checked && !podcast.checked && !music.checked)
            // Pressing the chosen mode's item again leaves it checked.
            button.openMenu()
            tryVerify(function () { return button.menu.opened })
            mouseClick(video)
            verify(video.checked, "the chosen item stays checked when pressed again")
            keyClick(Qt.Key_Escape)
            button.menu.close()
            keyClick(Qt.Key_A)
            verify(!button.menu.visible, "other keys do not open it")
        }

        // The mode, more and waiting-agents menus: opened from the keyboard, the first item takes
        // the focus with its ring and Up and Down go round the items; however the menu closes, the
        // button that opened it has the focus again, with the ring only when the keyboard opened
        // the menu or moved in it.
        function test_menusMoveWithTheArrowsAndGiveTheFocusBack_data() {
            var menus = [
                { name: "mode", opener: "dailyMenu.modeMenu", popup: "menu",
                  items: ["dailyMenu.mode.音乐", "dailyMenu.mode.播客", "dailyMenu.mode.视频"], call: "setMode:播客" },
                { name: "more", opener: "dailyMenu.more", popup: "popupMenu",
                  items: ["dailyMenu.guide", "dailyMenu.quit"], call: "quit" },
                { name: "waiting agents", opener: "dailyMenu.pendingAgents", popup: "menu",
                  items: ["dailyMenu.pendingAgent.a", "dailyMenu.pendingAgent.b"], call: "handOff:b" },
            ]
            var rows = []
            for (var i = 0; i < menus.length; ++i) {
                for (var way of ["Escape", "choice", "click outside"])
                    rows.push(Object.assign({ tag: menus[i].name + ", keyboard, " + way, keyboard: true, arrows: true, way: way },
                                            menus[i]))
                rows.push(Object.assign({ tag: menus[i].name + ", mouse, click outside", keyboard: false, arrows: false,
                                          way: "click outside" }, menus[i]))
                rows.push(Object.assign({ tag: menus[i].name + ", mouse, arrows, Escape", keyboard: false, arrows: true,
                                          way: "Escape" }, menus[i]))
            }
            return rows
        }
        function test_menusMoveWithTheArrowsAndGiveTheFocusBack(data) {
            var m = makeMenu(function (audio, narrative) {
                narrative.pending = [{ id: "a", label: "Codex · api", state: "ready" },
                                     { id: "b", label: "Claude · web", state: "ready" }]
            })
            var quits = 0
            m.menu.quitRequested.connect(function () { quits += 1 })
            var opener = find(m.menu, data.opener)
            var popup = opener[data.popup]
            var focused = function () { return stage.Window.activeFocusItem }
            var item = function (index) { return findChild(popup.contentItem, data.items[index]) }
            var last = data.items.length - 1

            if (data.keyboard) {
                opener.forceActiveFocus(Qt.TabFocusReason)
                keyClick(Qt.Key_Space)
            } else {
                mouseClick(opener)
            }
            tryVerify(function () { return popup.opened }, 1000, "the menu opens")
            compare(focused(), item(0), "the first item has the focus")
            compare(item(0).visualFocus, data.keyboard, "with the ring only from the keyboard")
            if (data.arrows) {
                if (!data.keyboard) {
                    keyClick(Qt.Key_Down)
                    compare(focused(), item(0), "after a click, the first arrow shows where the keyboard is")
                    verify(item(0).visualFocus)
                }
                keyClick(Qt.Key_Down)
                compare(focused(), item(1), "Down moves to the next item")
                verify(item(1).visualFocus, "the item the keyboard is on shows the ring")
                keyClick(Qt.Key_Up)
                compare(focused(), item(0), "Up moves back")
                keyClick(Qt.Key_Up)
                compare(focused(), item(last), "round from the first to the last")
                keyClick(Qt.Key_Down)
                compare(focused(), item(0), "and back round")
            }

            if (data.way === "Escape") {
                keyClick(Qt.Key_Escape)
            } else if (data.way === "choice") {
                keyClick(Qt.Key_Down)
                keyClick(Qt.Key_Space)
            } else {
                var title = find(m.menu, "dailyMenu.experienceTitle")
                mouseClick(title, 5, 5)
            }
            tryVerify(function () { return !popup.visible }, 1000, "the menu closes")
            verify(opener.activeFocus, "the opener has the focus again")
            compare(opener.visualFocus, data.arrows, "its ring shows only when the keyboard was used in the menu")
            if (data.way === "choice") {
                if (data.call === "quit") compare(quits, 1)
                else compare(m.narrative.calls, [data.call])
            }
        }

        // The source details opened by "查看原因…": the keyboard goes in onto the first control,
        // Tab goes round the popover's own controls only, and Escape or "完成" give the focus back
        // to "查看原因…", with the ring only when the keyboard opened it.
        function test_sourceDetailsTakeTheKeyboardInAndGiveItBack_data() {
            return [
                { tag: "keyboard, Escape", keyboard: true, way: "Escape" },
                { tag: "keyboard, Done", keyboard: true, way: "Done" },
                { tag: "mouse, Done", keyboard: false, way: "Done" },
            ]
        }
        function test_sourceDetailsTakeTheKeyboardInAndGiveItBack(data) {
            var m = makeMenu(function (audio, narrative) {
                audio.externalConnectionStatus = { phase: "failed", detail: "x" }
                audio.externalDiagnostics = ["device=mpv frames=0"]
            })
            var section = find(m.menu, "dailyMenu.media")
            var popup = section.sourceDetailsPopup
            var details = find(m.menu, "dailyMenu.soundIssueDetails")
            var focused = function () { return stage.Window.activeFocusItem }
            if (data.keyboard) {
                details.forceActiveFocus(Qt.TabFocusReason)
                keyClick(Qt.Key_Space)
            } else {
                mouseClick(details)
            }
            tryVerify(function () { return popup.opened }, 1000, "the popover opens")
            var records = focused()
            var done = findChild(popup.contentItem, "dailyMenu.sourceDetails.done")
            verify(done)
            compare(records.objectName, "disclosure.header", "the first control has the focus")
            compare(records.Accessible.name, "最近音源连接记录（最多 12 条）")
            compare(records.visualFocus, data.keyboard, "with the ring only from the keyboard")

            var visited = []
            for (var i = 0; i < 4; ++i) {
                keyClick(Qt.Key_Tab)
                visited.push(focused() ? focused().objectName : "")
                verify(focused().visualFocus, "Tab shows the ring on " + visited[i])
            }
            compare(visited, ["dailyMenu.sourceDetails.retry", "dailyMenu.sourceDetails.done", "disclosure.header",
                              "dailyMenu.sourceDetails.retry"], "Tab goes round inside")

            if (data.way === "Escape") {
                keyClick(Qt.Key_Escape)
            } else if (data.keyboard) {
                keyClick(Qt.Key_Tab)
                compare(focused(), done)
                keyClick(Qt.Key_Space)
            } else {
                mouseClick(done)
            }
            tryVerify(function () { return !popup.visible }, 1000, "the popover closes")
            verify(!section.showSourceDetails)
            verify(details.activeFocus, "查看原因… has the focus again")
            compare(details.visualFocus, data.keyboard, "its ring shows only when the keyboard opened the popover")
        }

        // A mode the preferences refused, chosen with the mouse or the keyboard: the menu's check
        // stays on the stored mode, then and when the menu opens again.
        function test_aRefusedModeChoiceLeavesTheCheckOnTheStoredMode_data() {
            return [{ tag: "click", keyboard: false }, { tag: "keyboard", keyboard: true }]
        }
        function test_aRefusedModeChoiceLeavesTheCheckOnTheStoredMode(data) {
            var m = makeMenu(function (audio, narrative) { narrative.writable = false })
            var button = find(m.menu, "dailyMenu.modeMenu")
            button.openMenu()
            tryVerify(function () { return button.menu.opened })
            var music = findChild(button.menu.contentItem, "dailyMenu.mode.音乐")
            var podcast = findChild(button.menu.contentItem, "dailyMenu.mode.播客")
            var video = findChild(button.menu.contentItem, "dailyMenu.mode.视频")
            if (data.keyboard) {
                podcast.forceActiveFocus(Qt.TabFocusReason)
                keyClick(Qt.Key_Space)
            } else {
                mouseClick(podcast)
            }
            compare(m.narrative.calls, ["setMode:播客"])
            compare(button.selection, "音乐")
            verify(music.checked && !podcast.checked && !video.checked, "the stored mode stays checked")
            button.openMenu()
            tryVerify(function () { return button.menu.opened })
            verify(music.checked && !podcast.checked && !video.checked, "and when the menu opens again")
            // A choice kept afterwards still moves the check.
            m.narrative.writable = true
            mouseClick(video)
            compare(button.selection, "视频")
            verify(video.checked && !music.checked && !podcast.checked)
        }

        // A choice the preferences could not save: the switch and the mode button show the stored
        // value, and the sentence stands under the control that was used; the next kept choice
        // clears it.
        function test_aChoiceThatWasNotSavedSpringsBackAndSaysSo() {
            var m = makeMenu(function (audio, narrative) { narrative.writable = false })
            var masterSwitch = find(m.menu, "dailyMenu.masterSwitch")
            var switchNote = find(m.menu, "dailyMenu.switchSaveFailure")
            var modeNote = find(m.menu, "dailyMenu.modeSaveFailure")
            verify(!switchNote.visible)
            verify(!modeNote.visible)

            mouseClick(masterSwitch)
            compare(m.narrative.calls, ["setEnabled:false"])
            verify(masterSwitch.checked, "the stored switch is shown")
            verify(switchNote.visible)
            compare(switchNote.text, m.narrative.unsaved)
            compare(switchNote.Accessible.name, m.narrative.unsaved)
            verify(!modeNote.visible, "said only where the change was made")

            var button = find(m.menu, "dailyMenu.modeMenu")
            button.selected("播客")
            compare(button.selection, "音乐")
            verify(modeNote.visible)
            // The column places the note once it is shown.
            tryVerify(function () { return modeNote.mapToItem(m.menu, 0, 0).y >= button.mapToItem(m.menu, 0, button.height).y },
                      1000, "under the mode button")

            m.narrative.writable = true
            mouseClick(masterSwitch)
            verify(!masterSwitch.checked)
            verify(!switchNote.visible)
        }

        // The window follows the menu's height: a later change animates, unless the desktop asks
        // for reduced motion.
        function test_heightChangesAnimateUnlessMotionIsReduced_data() {
            return [{ tag: "animated", reduceMotion: false }, { tag: "reduced motion", reduceMotion: true }]
        }
        function test_heightChangesAnimateUnlessMotionIsReduced(data) {
            var m = makeMenu(function (audio, narrative) { narrative.reduceMotion = data.reduceMotion })
            var daily = find(m.menu, "dailyMenu")
            compare(m.menu.implicitHeight, daily.implicitHeight, "the first height is taken at once")
            var before = m.menu.implicitHeight
            // Read right after the daily menu measured its new height: an animated change has only
            // started, a change without motion is already there.
            var atChange = []
            var record = function () { atChange.push(m.menu.implicitHeight) }
            daily.implicitHeightChanged.connect(record)
            m.narrative.pending = [{ id: "a", label: "Codex · api", state: "ready" }]
            tryVerify(function () { return daily.implicitHeight > before }, 1000, "the menu grows")
            daily.implicitHeightChanged.disconnect(record)
            compare(atChange.length, 1)
            compare(atChange[0], data.reduceMotion ? daily.implicitHeight : before)
            tryCompare(m.menu, "implicitHeight", daily.implicitHeight, 2000)
        }

        function test_guideWinsOverDiagnostics() {
            var m = makeMenu(null, { guidanceMode: true, diagnosticsOnly: true, guideComponent: guideComponent })
            compare(m.menu.body, "guide")
            verify(findChild(m.menu, "guide.stub"))
        }

        function test_soundIssueBlockFollowsThePhase() {
            var m = makeMenu(function (audio) { audio.externalConnectionStatus = { phase: "failed", detail: "x" } })
            verify(find(m.menu, "dailyMenu.soundIssue").visible)
            verify(find(m.menu, "dailyMenu.soundRetry").visible)
            find(m.menu, "dailyMenu.soundRetry").clicked()
            compare(m.audio.calls, ["setAutomaticSourceEnabled:true"])
            m.audio.externalConnectionStatus = { phase: "releaseBlocked", detail: "x" }
            verify(!find(m.menu, "dailyMenu.soundRetry").visible)
            m.narrative.enabled = false
            verify(!find(m.menu, "dailyMenu.soundIssue").visible)
        }
            // The media owner's application as the row looks it up; the test quits it.
        Component {
            id: applicationsComponent
            QtObject {
                property bool runs: true
                property var opened: []
                // The desktop's answer to each request, given later by the test (answer()).
                signal openFinished(int request, bool opened)
                function lookUp(owner) { return { name: "Player", iconName: "", runs: runs } }
                function open(owner) { opened = opened.concat([owner]); return opened.length }
            }
        }

        // What a screen reader says is the label; the identifier stays the object name.
        function test_accessibleNamesAreTheLabels() {
            var m = makeMenu(function (audio, narrative) {
                audio.currentMediaOwner = "org.mpris.MediaPlayer2.mpv"
                narrative.mediaFailure = { id: "F1", action: "play", reason: "commandNotSent" }
            })
            var expected = [["dailyMenu.more", "更多选项"], ["dailyMenu.modeMenu", "配合方式"],
                            ["dailyMenu.mediaIssue", "查看操作提示"], ["dailyMenu.mediaIssueClose", "关闭提示"],
                            ["dailyMenu.settings", "设置…"], ["dailyMenu.masterSwitch", "启用 Quorvin"],
                            ["dailyMenu.mediaApplication", "org.mpris.MediaPlayer2.mpv"],
                            ["dailyMenu.experienceTitle", "等待播放音乐"]]
            for (var i = 0; i < expected.length; ++i)
                compare(find(m.menu, expected[i][0]).Accessible.name, expected[i][1], expected[i][0])
        }

        function test_aPlayerThatQuitIsReportedAsGone() {
            var applications = createTemporaryObject(applicationsComponent, testCase)
            var m = makeMenu(function (audio) { audio.currentMediaOwner = "org.mpris.MediaPlayer2.mpv" },
                             { mediaApplications: applications })
            var button = find(m.menu, "dailyMenu.mediaApplication")
            verify(button.enabled)
            applications.runs = false
            button.clicked()
            compare(find(m.menu, "dailyMenu.mediaRow").issue, "媒体应用已退出，等待新的来源。")
            compare(applications.opened, [])
            verify(!button.enabled)
        }

        // The desktop answers an open later; the row shows that answer, and only the latest one,
        // for the owner it was asked for.
        function test_theOpenAnswerArrivesLaterAndOnlyTheLatestCounts() {
            var applications = createTemporaryObject(applicationsComponent, testCase)
            var m = makeMenu(function (audio) { audio.currentMediaOwner = "mpv" }, { mediaApplications: applications })
            var button = find(m.menu, "dailyMenu.mediaApplication")
            var row = find(m.menu, "dailyMenu.mediaRow")
            button.clicked()
            compare(applications.opened, ["mpv"])
            compare(row.issue, "")
            verify(!row.sourceEmphasized, "nothing is shown before the answer")
            applications.openFinished(1, true)
            verify(row.sourceEmphasized)

            button.clicked()
            button.clicked()
            applications.openFinished(2, false)
            compare(row.issue, "", "an earlier request's answer is ignored")
            applications.openFinished(3, false)
            compare(row.issue, "未能打开媒体应用，请自行切换过去。")

            button.clicked()
            m.audio.currentMediaOwner = "vlc"
            applications.openFinished(4, false)
            compare(row.issue, "", "an answer for the owner before is ignored")
        }

        function test_theCalloutCoversNoLineBeneath() {
            var m = makeMenu(function (audio, narrative) {
                audio.externalConnectionStatus = { phase: "releaseBlocked", detail: "x" }
                narrative.handoffFailure = "未能打开工作窗口，请手动前往 AI 应用。"
            })
            var callout = find(m.menu, "dailyMenu.mediaIssueCallout")
            var line = find(m.menu, "dailyMenu.soundIssue")
            verify(callout.visible && line.visible)
            var calloutBottom = callout.mapToItem(m.menu, 0, callout.height).y
            var lineTop = line.mapToItem(m.menu, 0, 0).y
            verify(lineTop >= calloutBottom, "the line starts at " + lineTop + ", below the callout's " + calloutBottom)
            callout.dismiss()
            tryVerify(function () { return line.mapToItem(m.menu, 0, 0).y < calloutBottom }, 1000, "the row gives the room back")
        }
    }
}
