.pragma library
// The central controller's presentation of every tool, read through the fields it is made of so
// that a binding that calls this follows them.
var tools = ["codexCLI", "codexDesktop", "claudeCLI", "cursor"]

function presentations(audio) {
    if (!audio) return {}
    var follow = [audio.codexConnectionState, audio.verifiedTools, audio.setupHostIssues, audio.desktopSetupIssue,
                  audio.desktopRemovalInProgress, audio.desktopConnectionPrepared, audio.desktopExperimentEnabled,
                  audio.desktopPluginReload, audio.claudeCodeIntegrationEnabled, audio.claudeSetupIssue,
                  audio.cursorIntegrationEnabled, audio.cursorSetupIssue, audio.registeredTerminalSurfaceIDs,
                  audio.appServerDiagnostics, audio.toolStates]
    var map = {}
    for (var i = 0; i < tools.length; ++i)
        map[tools[i]] = audio.connectionPresentation(tools[i])
    return map
}
