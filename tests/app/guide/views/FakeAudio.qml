import QtQuick

// Stands in for the central controller as the guide reads it: each tool's presentation by name,
// the fields the presentations are made of, and operations that record what they were asked.
QtObject {
    property var calls: []
    function record(call) { calls = calls.concat([call]) }

    // raw tool → presentation map ({state: {phase, issue}, title, guidance, configured, ...})
    property var toolStates: ({
        codexCLI: { state: { phase: "unconfigured" } },
        codexDesktop: { state: { phase: "unconfigured" } },
        claudeCLI: { state: { phase: "unconfigured" } },
        cursor: { state: { phase: "unconfigured" } }
    })
    property bool desktopRemovalInProgress: false
    property bool desktopConnectionPrepared: false
    property string desktopOpenIssue: ""
    property var firstUse: ({ disposition: "newUser" })
    property bool assistanceEnabled: true

    function connectionPresentation(tool) { return toolStates[tool] }
    readonly property var connectionOverview: ({ presentations: toolStates, agents: [] })
    function connect(tool, executable) { record("connect:" + tool) }
    function connectCodexCLI(executable) { record("connectCodexCLI:" + executable) }
    function installDesktopConnection() { record("installDesktopConnection") }
    function setClaudeCodeIntegrationEnabled(on, executable) { record("setClaudeCodeIntegrationEnabled:" + on + ":" + executable) }
    function setCursorIntegrationEnabled(on) { record("setCursorIntegrationEnabled:" + on) }
    function openDesktopPluginPage() { record("openDesktopPluginPage") }
    function updateDesktopPlugin() { record("updateDesktopPlugin") }
    function setFirstUseDisposition(disposition: string) { record("setFirstUseDisposition:" + disposition) }
    function setAssistanceEnabled(on: bool) { record("setAssistanceEnabled:" + on) }
}
