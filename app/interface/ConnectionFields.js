.pragma library
// The central controller's connection fields the connection tables read, gathered from the model.
function of(audio) {
    if (!audio) return {}
    return {
        codexConnectionState: audio.codexConnectionState,
        desktopRemovalInProgress: audio.desktopRemovalInProgress,
        desktopSetupIssue: audio.desktopSetupIssue,
        desktopExperimentEnabled: audio.desktopExperimentEnabled,
        desktopConnectionPrepared: audio.desktopConnectionPrepared,
        claudeCodeIntegrationEnabled: audio.claudeCodeIntegrationEnabled,
        claudeSetupIssue: audio.claudeSetupIssue,
        cursorIntegrationEnabled: audio.cursorIntegrationEnabled,
        cursorSetupIssue: audio.cursorSetupIssue,
        claudeState: presentation(audio, "claudeCLI"),
        cursorState: presentation(audio, "cursor")
    }
}

// A tool's presentation from the controller's connection overview, which follows every input.
function presentation(audio, tool) {
    var overview = audio ? audio.connectionOverview : null
    return overview && overview.presentations ? (overview.presentations[tool] || {}) : {}
}
