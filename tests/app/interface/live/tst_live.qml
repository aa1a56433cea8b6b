import QtQuick
import QtQuick.Controls
import QtTest
import Quorvin.Interface
import Quorvin.Settings

// The views on the real controllers (`live`, made afresh before every test): every connect, retry
// and remove control acts on the controller, and what the controller then publishes shows at once.
Item {
    width: 720
    height: 900
    Item { id: stage; anchors.fill: parent }

    TestCase {
        id: testCase
        name: "LiveViews"
        when: windowShown

        Component { id: menuComponent; MenuBarContentView {} }
        Component { id: settingsComponent; SettingsView {} }
        Component { id: connectButtonComponent; ConnectButton {} }
        Component { id: spyComponent; SignalSpy {} }

        function init() { live.reset() }

        // Popups and dialogs live on the window's overlay.
        function find(parent, name) {
            var item = findChild(parent, name) || findChild(parent.Overlay.overlay, name)
            verify(item, name)
            return item
        }
        function press(parent, name) {
            var item = find(parent, name)
            verify(item.visible && item.enabled, name + " can be pressed")
            mouseClick(item)
            return item
        }
        function makeMenu(properties) {
            var props = { audioController: live.audio, narrative: live.narrative, menuHeightLimit: 620 }
            for (var key in properties) props[key] = properties[key]
            var menu = createTemporaryObject(menuComponent, stage, props)
            verify(menu)
            return menu
        }
        // The settings window's AI-connections page.
        function makeToolsPage() {
            var settings = createTemporaryObject(settingsComponent, stage,
                                                 { audio: live.audio, narrative: live.narrative, selection: "tools" })
            verify(settings)
            return settings
        }
        function statusOf(settings, tool) { return find(settings, "settings.connectionStatusText." + tool).text }
        function removeThroughTheRow(settings, tool) {
            press(settings, "connection.options." + tool)
            press(settings, "connection.remove." + tool)
            press(settings, "connection.confirmRemoval." + tool)
        }

        function test_markingAToolVerifiedChangesTheMenuStatusAndItsRow() {
            var menu = makeMenu()
            var title = find(menu, "dailyMenu.experienceTitle")
            compare(title.text, "连接 AI 工具")
            compare(find(menu, "dailyMenu.connectionAction").text, "连接 AI 工具")

            var settings = makeToolsPage()
            var guideRequests = createTemporaryObject(spyComponent, testCase,
                                                      { target: settings, signalName: "openGuideRequested" })
            press(settings, "settings.connect.codexCLI")
            compare(guideRequests.count, 1)
            compare(guideRequests.signalArguments[0][1], "codexCLI")
            compare(live.codexInstalls(), 1)
            compare(statusOf(settings, "codexCLI"), "在新终端打开 Codex")
            compare(find(settings, "settings.connect.codexCLI").text, "继续连接")
            compare(title.text, "继续连接 AI 工具")
            compare(find(menu, "dailyMenu.connectionAction").text, "继续连接")

            // The tool's first real event: nothing else the views read changes with it.
            live.markVerified("codexCLI")
            compare(statusOf(settings, "codexCLI"), "已配置")
            verify(find(settings, "settings.connectionCheckmark.codexCLI").visible)
            verify(!find(settings, "settings.connect.codexCLI").visible)
            // The desk's player has media: music keeps its own sound until the effect runs.
            compare(title.text, "暂时保留原声")
            verify(!find(menu, "dailyMenu.connectionAction").visible)
        }

        function test_everyRowConnectsRetriesAndRemoves() {
            var settings = makeToolsPage()

            // Claude Code: found, connected (its hooks written), then removed through the row.
            press(settings, "settings.connect.claudeCLI")
            verify(live.homeHolds(".claude/settings.json"))
            compare(statusOf(settings, "claudeCLI"), "在 Claude 中发起一次任务")
            removeThroughTheRow(settings, "claudeCLI")
            compare(live.audio.claudeCodeIntegrationEnabled, false)
            compare(find(settings, "settings.connect.claudeCLI").text, "连接")
            verify(!find(settings, "connection.options.claudeCLI").visible)

            // Cursor: not found, so the row offers a new search; found, it connects; then removed.
            press(settings, "settings.connect.cursor")
            compare(find(settings, "settings.connect.cursor").text, "重新检测")
            live.setHost("cursor", "/opt/cursor/bin/cursor")
            press(settings, "settings.connect.cursor")
            compare(live.audio.cursorIntegrationEnabled, true)
            verify(live.homeHolds(".cursor/hooks.json"))
            removeThroughTheRow(settings, "cursor")
            compare(live.audio.cursorIntegrationEnabled, false)

            // Codex CLI: connected, then removed.
            press(settings, "settings.connect.codexCLI")
            compare(live.codexInstalls(), 1)
            removeThroughTheRow(settings, "codexCLI")
            compare(live.codexRemovals(), 1)
            compare(find(settings, "settings.connect.codexCLI").text, "连接")

            // Codex desktop has no Linux client: its row says so and offers nothing to connect.
            verify(!find(settings, "settings.connect.codexDesktop").visible)
            compare(find(settings, "settings.note.codexDesktop").text, "暂无 Linux 版本")
        }

        // The guide's per-tool buttons: each starts its tool's connection; a failed Codex install is
        // retried from "重试连接".
        function test_guideConnectButtonsConnectAndRetry() {
            var buttons = {}
            var tools = ["codexCLI", "codexDesktop", "claudeCLI", "cursor"]
            for (var i = 0; i < tools.length; ++i) {
                buttons[tools[i]] = createTemporaryObject(connectButtonComponent, stage,
                                                          { audio: live.audio, tool: tools[i], y: 40 * i })
                verify(buttons[tools[i]])
            }
            compare(buttons.codexCLI.text, "连接 Codex CLI")
            compare(buttons.codexDesktop.text, "连接 Codex 桌面端")
            compare(buttons.claudeCLI.text, "连接 Claude Code")
            compare(buttons.cursor.text, "连接 Cursor")

            live.failCodexInstalls("无法写入 ~/.bashrc")
            mouseClick(buttons.codexCLI)
            compare(live.audio.codexConnectionState.kind, "failed")
            compare(buttons.codexCLI.text, "重试连接")
            live.failCodexInstalls("")
            mouseClick(buttons.codexCLI)
            compare(live.codexInstalls(), 1)
            verify(!buttons.codexCLI.visible)

            mouseClick(buttons.claudeCLI)
            compare(live.audio.claudeCodeIntegrationEnabled, true)
            verify(!buttons.claudeCLI.visible)

            live.setHost("cursor", "/opt/cursor/bin/cursor")
            mouseClick(buttons.cursor)
            compare(live.audio.cursorIntegrationEnabled, true)
            verify(!buttons.cursor.visible)

            mouseClick(buttons.codexDesktop)
            verify(buttons.codexDesktop.visible)
        }

        function test_soundRetryFollowsTheSystemMediaAgain() {
            var menu = makeMenu()
            live.audio.setAssistanceEnabled(true)
            live.audio.setAutomaticSourceEnabled(false)
            live.failSound()
            compare(find(menu, "dailyMenu.soundIssue").Accessible.name, "声音效果暂不可用")
            compare(live.audio.automaticSourceEnabled, false)
            press(menu, "dailyMenu.soundRetry")
            compare(live.audio.automaticSourceEnabled, true)
        }

        function test_diagnosticsPageRendersTheControllersState() {
            var page = makeMenu({ diagnosticsOnly: true, width: 620, height: 540 })
            waitForRendering(page)
            var details = find(page, "diagnostics.mediaDetails")
            var protectedLine = null
            for (var i = 0; i < details.children.length; ++i) {
                var text = details.children[i].text
                if (text !== undefined && text.indexOf("内部保护：") === 0) protectedLine = details.children[i]
            }
            verify(protectedLine, "the protected applications' line")
            verify(protectedLine.text.length > "内部保护：".length, protectedLine.text)
            // Its rows can be selected for a report.
            compare(protectedLine.selectByMouse, true)
            verify(find(page, "diagnostics.terminalProbe").text.indexOf("诊断 · 前台终端：无") === 0)
            compare(find(page, "diagnostics.checkAudioBinding").enabled, false)
            var cues = find(page, "diagnostics.cues")
            compare(cues.enabled, true)
        }
    }
}
