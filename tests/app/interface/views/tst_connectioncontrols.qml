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
