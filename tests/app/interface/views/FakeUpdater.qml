import QtQuick

// Stands in for the update service.
QtObject {
    property string availableVersion: ""
    property bool isStarted: true
    property bool canCheckForUpdates: true
    property bool canRetryStart: false
    property bool automaticallyChecksForUpdates: true
    property string statusText: ""
    property int checks: 0
    function checkForUpdates() { checks += 1 }
    // With `writable` false, the daily check's switch is refused the way a preferences folder that
    // may not be written refuses it: the stored choice comes back and the error says so.
    property bool writable: true
    property bool storedAutomaticChecks: true
    property string automaticChecksError: ""
    onAutomaticallyChecksForUpdatesChanged: {
        if (automaticallyChecksForUpdates === storedAutomaticChecks) return
        if (writable) {
            storedAutomaticChecks = automaticallyChecksForUpdates
            return
        }
        automaticChecksError = "未能保存更改：无法写入 /home/u/.config/com.quorvin.app/preferences.json。"
        automaticallyChecksForUpdates = storedAutomaticChecks
    }
}
