import QtQuick

// Stands in for the central controller: its published fields by their names, operations that
// record what they were asked.
QtObject {
    property var calls: []
    function record(call) { calls = calls.concat([call]) }

    property var toolStates: ({ codexCLI: "unconfigured", codexDesktop: "unconfigured",
                                claudeCLI: "unconfigured", cursor: "unconfigured" })
    property var agents: []
    property int blockedSessionCount: 0
    property bool hasVerifiedExternalAudio: false
    property var externalSource: ({})
    property var externalConnectionStatus: ({ phase: "idle", detail: "仅处理选定应用；不录音、不上传。" })
    property string selectedSnapshot: "neutral"
    property string currentMediaOwner: ""
    property bool assistanceEnabled: true
    property var firstUse: ({ disposition: "newUser" })
    property string automaticSourceStatus: "自动跟随系统媒体；不处理来源不明的声音。"
    property string cueEngineError: ""
    property var excludedMediaApps: []
    property bool audioBindingCheckInProgress: false
    property string audioBindingCheckResult: ""
    property var externalDiagnostics: []
    property string lastCodexEventDescription: "尚未收到事件"
    property bool bridgeIsListening: true
    property bool managedBridgeIsListening: true
    property string managedBridgeIssue: ""
    property string foregroundSessionDescription: "前台 session：未识别"
    property bool focusedTerminalIsMapped: false
    property string focusedTerminalSurfaceID: ""
    property var registeredTerminalSurfaceIDs: []
    property string foregroundProbeDiagnostic: "尚未执行前台检测"
    property var appServerDiagnostics: ({})
    property string claudeHealth: "等待 Hook 和授权事件"
    property string sessionRecoveryStatus: ""
    property var codexConnectionState: ({ kind: "notInstalled" })
    property string compatibilityIssue: ""
    property bool desktopRemovalInProgress: false
    property string desktopSetupIssue: ""
    property bool desktopExperimentEnabled: false
    property bool desktopConnectionPrepared: false
    property string desktopExperimentStatus: "桌面聚合实验未开启"
    property string desktopRuntimeIssue: ""
    property string desktopDependencyStatus: ""
    property bool claudeCodeIntegrationEnabled: false
    property string claudeSetupIssue: ""
    property string claudeCodeIntegrationStatus: ""
    property bool cursorIntegrationEnabled: false
    property string cursorSetupIssue: ""
    property string cursorIntegrationStatus: ""

    property var toolTitles: ({})
    function connectionPresentation(tool) { return { state: { phase: toolStates[tool] }, title: toolTitles[tool] || "", guidance: "" } }
    function handoffAgents() { return agents }
    readonly property var connectionOverview: {
        var presentations = {}
        for (var tool in toolStates) presentations[tool] = connectionPresentation(tool)
        return { presentations: presentations, agents: agents }
    }
    function setFirstUseDisposition(disposition) {
        if (firstUse.disposition === disposition) return
        record("setFirstUseDisposition:" + disposition)
        firstUse = { disposition: disposition }
    }
    function setAutomaticSourceEnabled(on) { record("setAutomaticSourceEnabled:" + on) }
    function removeCodexConnection() { record("removeCodexConnection") }
    function removeDesktopConnection() { record("removeDesktopConnection") }
    function setClaudeCodeIntegrationEnabled(on, executable) { record("setClaudeCodeIntegrationEnabled:" + on) }
    function setCursorIntegrationEnabled(on) { record("setCursorIntegrationEnabled:" + on) }
    function connectCodexCLI(executable) { record("connectCodexCLI") }
    // Like the controller, a connection starts only from an unconfigured or missing state.
    function connect(tool, executable) {
        record("connect:" + tool + (executable ? ":" + executable : ""))
        if (toolStates[tool] !== "unconfigured" && toolStates[tool] !== "hostUnavailable") return
        var states = Object.assign({}, toolStates)
        states[tool] = "waiting"
        toolStates = states
    }
    function installDesktopConnection() { record("installDesktopConnection") }
    function runAudioBindingCheck() { record("runAudioBindingCheck") }
    function retryLegacyHookCleanup() { record("retryLegacyHookCleanup") }
    function playCue(cue) { record("playCue:" + cue) }
}
