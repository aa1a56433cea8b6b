import QtQuick
import QtTest
import Quorvin.Interface

// The TestCase itself is never visible; the views live on a visible stage beside it.
Item {
    width: 400
    height: 600
    Item { id: stage; anchors.fill: parent }

    TestCase {
        id: testCase
        name: "ConnectionControls"
        when: windowShown

        Component { id: audioComponent; FakeAudio {} }
        Component { id: controlComponent; ConnectionRemovalControl {} }
        Component { id: connectComponent; ConnectButton {} }

        function test_dialogClosesWhenTheRemovalStartsElsewhere() {
            var audio = createTemporaryObject(audioComponent, stage, { desktopConnectionPrepared: true })
            var control = createTemporaryObject(controlComponent, stage, { audio: audio, tool: "codexDesktop" })
            compare(control.presentation, "remove")
            control.request()
            verify(control.showingConfirmation)
            audio.desktopRemovalInProgress = true
            compare(control.presentation, "removing")
            verify(!control.showingConfirmation)
            verify(!control.pending)
            control.confirm()
            compare(audio.calls, [], "nothing is removed twice")
        }

        function test_confirmCallsTheToolsRemoval_data() {
            return [
                { tag: "codex", tool: "codexCLI", setup: { codexConnectionState: { kind: "failed", message: "x" } }, call: "removeCodexConnection", title: "移除连接" },
                { tag: "claude retry", tool: "claudeCLI", setup: { claudeSetupIssue: "移除未完成：x" }, call: "setClaudeCodeIntegrationEnabled:false", title: "重试移除" },
                { tag: "cursor", tool: "cursor", setup: { cursorIntegrationEnabled: true }, call: "setCursorIntegrationEnabled:false", title: "移除连接" },
            ]
        }
        function test_confirmCallsTheToolsRemoval(data) {
            var audio = createTemporaryObject(audioComponent, stage, data.setup)
            var control = createTemporaryObject(controlComponent, stage, { audio: audio, tool: data.tool })
            compare(findChild(control, "connection.remove." + data.tool).text, data.title)
            compare(findChild(control, "connection.options." + data.tool).Accessible.name,
                    MenuTables.toolDisplayName(data.tool) + " 连接选项")
            control.request()
            compare(findChild(control, "connection.confirmRemoval." + data.tool).text, data.title)
            control.confirm()
            compare(audio.calls, [data.call])
            verify(!control.showingConfirmation)
        }

        function test_cancelRemovesNothing() {
            var audio = createTemporaryObject(audioComponent, stage, { cursorIntegrationEnabled: true })
            var control = createTemporaryObject(controlComponent, stage, { audio: audio, tool: "cursor" })
            control.request()
            control.cancel()
            control.confirm()
            compare(audio.calls, [])
        }

        // By keyboard alone: the menu's item takes the focus as it opens, the confirmation opens on
        // Cancel, and Escape closes each with the focus back on the options button; the
        // confirmation is named by its question and reads its question and message.
        function test_theKeyboardGoesThroughTheMenuAndTheConfirmationAndBack() {
            var audio = createTemporaryObject(audioComponent, stage, { claudeCodeIntegrationEnabled: true })
            var control = createTemporaryObject(controlComponent, stage, { audio: audio, tool: "claudeCLI" })
            var options = findChild(control, "connection.options.claudeCLI")
            var item = findChild(control, "connection.remove.claudeCLI")
            var dialog = findChild(control, "connection.confirmation.claudeCLI")
            var question = "移除与 Claude Code CLI 的连接？"

            options.forceActiveFocus()
            keyClick(Qt.Key_Space)
            tryVerify(function() { return item.activeFocus }, 1000, "the open menu's item has the focus")
            keyClick(Qt.Key_Escape)
            tryVerify(function() { return !item.visible && options.activeFocus }, 1000, "Escape closes the menu")

            keyClick(Qt.Key_Space)
            tryVerify(function() { return item.activeFocus })
            keyClick(Qt.Key_Space)
            tryVerify(function() { return dialog.opened }, 1000, "the item asks for confirmation")
            verify(findChild(control, "connection.cancelRemoval.claudeCLI").activeFocus, "it opens on Cancel")
            compare(dialog.title, question)
            compare(findChild(control, "connection.question.claudeCLI").Accessible.name, question)
            compare(findChild(control, "connection.question.claudeCLI").Accessible.role, Accessible.StaticText)
            compare(findChild(control, "connection.message.claudeCLI").Accessible.name,
                    "仅移除 Quorvin 接入，不结束正在执行的任务，也不删除账号、对话或其他配置。")
            compare(findChild(control, "connection.message.claudeCLI").Accessible.role, Accessible.StaticText)

            keyClick(Qt.Key_Tab)
            verify(findChild(control, "connection.confirmRemoval.claudeCLI").activeFocus)
            keyClick(Qt.Key_Escape)
            tryVerify(function() { return !dialog.visible && options.activeFocus }, 1000, "Escape closes the confirmation")
            verify(!control.pending)
            compare(audio.calls, [], "Escape removes nothing")

            // Opened again after the focus was left on the removal, it still opens on Cancel.
            keyClick(Qt.Key_Space)
            tryVerify(function() { return item.activeFocus })
            keyClick(Qt.Key_Space)
            tryVerify(function() { return dialog.opened })
            verify(findChild(control, "connection.cancelRemoval.claudeCLI").activeFocus, "it opens on Cancel again")
        }

        // The focus ring is for the keyboard: the confirmation opens on Cancel either way, with its
        // ring when the options were opened from the keyboard and without it after clicks, also
        // when Cancel had the focus without its ring the last time.
        function test_theConfirmationShowsTheRingOnlyWhenOpenedFromTheKeyboard() {
            var audio = createTemporaryObject(audioComponent, stage, { claudeCodeIntegrationEnabled: true })
            var control = createTemporaryObject(controlComponent, stage, { audio: audio, tool: "claudeCLI" })
            var options = findChild(control, "connection.options.claudeCLI")
            var item = findChild(control, "connection.remove.claudeCLI")
            var dialog = findChild(control, "connection.confirmation.claudeCLI")
            var cancel = findChild(control, "connection.cancelRemoval.claudeCLI")
            var ring = null
            for (var i = 0; i < cancel.children.length; ++i)
                if (cancel.children[i].look !== undefined && cancel.children[i].cornerRadius !== undefined) ring = cancel.children[i]
            verify(ring, "Cancel has a focus ring")

            var byKeyboard = function() {
                // Tabbed to from elsewhere.
                control.forceActiveFocus()
                options.forceActiveFocus(Qt.TabFocusReason)
                keyClick(Qt.Key_Space)
                tryVerify(function() { return item.activeFocus })
                keyClick(Qt.Key_Space)
            }
            var byMouse = function() {
                mouseClick(options)
                tryVerify(function() { return item.visible && item.width > 0 })
                mouseClick(item)
            }
            var ways = [{ how: "mouse", open: byMouse }, { how: "keyboard", open: byKeyboard }]
            for (var w = 0; w < ways.length; ++w) {
                var keyboard = ways[w].how === "keyboard"
                ways[w].open()
                tryVerify(function() { return dialog.opened }, 1000, ways[w].how + ": the confirmation opens")
                verify(cancel.activeFocus, ways[w].how + ": it opens on Cancel")
                compare(cancel.visualFocus, keyboard, ways[w].how + ": Cancel's keyboard focus")
                compare(ring.visible, keyboard, ways[w].how + ": Cancel's ring")
                keyClick(Qt.Key_Escape)
                tryVerify(function() { return !dialog.visible })
            }
            compare(audio.calls, [], "nothing was removed")
        }

        // The options menu behaves like the daily menu's: Up and Down go round its item (after a
        // click the first one shows where the keyboard is), and Escape, the choice or a click
        // outside give the focus back to the options button (the choice once its confirmation is
        // left), ringed only when the keyboard was used.
        function test_theOptionsMoveWithTheArrowsAndGiveTheFocusBack_data() {
            var rows = []
            for (var way of ["Escape", "choice", "click outside"])
                rows.push({ tag: "keyboard, " + way, keyboard: true, arrows: true, way: way })
            rows.push({ tag: "mouse, click outside", keyboard: false, arrows: false, way: "click outside" })
            rows.push({ tag: "mouse, choice", keyboard: false, arrows: false, way: "choice" })
            rows.push({ tag: "mouse, arrows, Escape", keyboard: false, arrows: true, way: "Escape" })
            return rows
        }
        function test_theOptionsMoveWithTheArrowsAndGiveTheFocusBack(data) {
            var audio = createTemporaryObject(audioComponent, stage, { claudeCodeIntegrationEnabled: true })
            var control = createTemporaryObject(controlComponent, stage, { audio: audio, tool: "claudeCLI", x: 200, y: 20 })
            var options = findChild(control, "connection.options.claudeCLI")
            var item = findChild(control, "connection.remove.claudeCLI")
            var dialog = findChild(control, "connection.confirmation.claudeCLI")
            var focused = function () { return stage.Window.activeFocusItem }

            if (data.keyboard) {
                options.forceActiveFocus(Qt.TabFocusReason)
                keyClick(Qt.Key_Space)
            } else {
                mouseClick(options)
            }
            tryVerify(function () { return item.visible && item.width > 0 }, 1000, "the menu opens")
            compare(focused(), item, "its item has the focus")
            compare(item.visualFocus, data.keyboard, "with the ring only from the keyboard")
            if (data.arrows) {
                if (!data.keyboard) {
                    keyClick(Qt.Key_Down)
                    compare(focused(), item, "after a click, the first arrow shows where the keyboard is")
                    verify(item.visualFocus)
                }
                for (var key of [Qt.Key_Down, Qt.Key_Up]) {
                    keyClick(key)
                    compare(focused(), item, "the arrows go round the one item")
                    verify(item.visualFocus, "which shows the ring")
                }
            }

            if (data.way === "Escape") {
                keyClick(Qt.Key_Escape)
            } else if (data.way === "choice") {
                if (data.keyboard) keyClick(Qt.Key_Space)
                else mouseClick(item)
                tryVerify(function () { return dialog.opened }, 1000, "the choice asks for confirmation")
                compare(findChild(control, "connection.cancelRemoval.claudeCLI").visualFocus, data.keyboard,
                        "Cancel's ring only from the keyboard")
                keyClick(Qt.Key_Escape)
                tryVerify(function () { return !dialog.visible }, 1000, "the confirmation closes")
            } else {
                mouseClick(stage, 20, 500)
            }
            tryVerify(function () { return !item.visible }, 1000, "the menu closes")
            verify(options.activeFocus, "the options button has the focus again")
            compare(options.visualFocus, data.arrows, "its ring shows only when the keyboard was used")
            compare(audio.calls, [], "nothing was removed")
        }

        function test_connectButtonCallsTheToolDirectly() {
            var audio = createTemporaryObject(audioComponent, stage)
            var button = createTemporaryObject(connectComponent, stage, { audio: audio, tool: "claudeCLI" })
            compare(button.text, "连接 Claude Code")
            button.clicked()
            compare(audio.calls, ["setClaudeCodeIntegrationEnabled:true"])
            audio.claudeSetupIssue = "移除未完成：x"
            verify(!button.visible)
        }
    }
}
