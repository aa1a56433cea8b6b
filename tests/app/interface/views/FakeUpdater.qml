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
}
