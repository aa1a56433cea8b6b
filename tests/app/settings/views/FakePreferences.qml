import QtQuick

// Stands in for the preferences object of the settings window.
QtObject {
    property var calls: []
    function record(call) { calls = calls.concat([call]) }
    property int refreshes: 0
    property bool launchAtLoginEnabled: false
    property bool loginItemRequiresApproval: false
    property string loginItemError: ""
    property string language: "system"
    property bool preventAutomaticSleepDuringAIWork: true
    property string languageError: ""
    property string preventSleepError: ""

    function refresh() { refreshes += 1 }
    property bool loginItemWritable: true
    function setLaunchAtLogin(on) {
        record("setLaunchAtLogin:" + on)
        if (loginItemWritable) launchAtLoginEnabled = on
    }
    function setLanguage(raw) { record("setLanguage:" + raw); language = raw }
}
