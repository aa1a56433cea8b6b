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
        claudeState: audio.connectionPresentation("claudeCLI"),
        cursorState: audio.connectionPresentation("cursor")
    }
}
