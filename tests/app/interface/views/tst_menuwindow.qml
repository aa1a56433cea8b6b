import QtQuick
import QtQuick.Window
import QtTest
import Quorvin.Interface

// The menu in a window of its own, which the test hides.
Item {
    width: 400
    height: 200

    TestCase {
        id: testCase
        name: "MenuWindow"
        when: windowShown

        Component { id: audioComponent; FakeAudio {} }
        Component { id: narrativeComponent; FakeNarrative {} }
        Component { id: menuComponent; MenuBarContentView {} }
        Component {
            id: windowComponent
            Window { width: 400; height: 800; visible: true }
        }

        function find(menu, name) {
            var item = findChild(menu, name)
            verify(item, name)
            return item
        }

        function test_popupsCloseWhenTheMenuWindowHides() {
            var window = createTemporaryObject(windowComponent, testCase)
            var audio = createTemporaryObject(audioComponent, testCase)
            audio.toolStates = { codexCLI: "complete", codexDesktop: "unconfigured", claudeCLI: "unconfigured", cursor: "unconfigured" }
            audio.externalConnectionStatus = { phase: "failed", detail: "x" }
            var narrative = createTemporaryObject(narrativeComponent, testCase)
            narrative.pending = [{ id: "a", label: "Codex · api", state: "ready" }]
            var menu = createTemporaryObject(menuComponent, window.contentItem,
                                             { audioController: audio, narrative: narrative, menuHeightLimit: 620 })
            window.show()
            tryVerify(function () { return window.visible }, 2000, "the menu window shows")
            var mode = find(menu, "dailyMenu.modeMenu")
            mode.openMenu()
            find(menu, "dailyMenu.more").clicked()
            find(menu, "dailyMenu.pendingAgents").clicked()
            find(menu, "dailyMenu.soundIssueDetails").clicked()
            var popups = [mode.menu, find(menu, "dailyMenu.more").popupMenu, find(menu, "dailyMenu.pendingAgents").menu,
                          find(menu, "dailyMenu.media").sourceDetailsPopup]
            for (var i = 0; i < popups.length; ++i) {
                verify(popups[i], "popup " + i)
                tryVerify(function () { return popups[i].visible }, 1000, "popup " + i + " opens")
            }
            window.hide()
            for (var j = 0; j < popups.length; ++j)
                tryVerify(function () { return !popups[j].visible }, 1000, "popup " + j + " closes with the window")
            verify(!find(menu, "dailyMenu.media").showSourceDetails)
        }
    }
}
