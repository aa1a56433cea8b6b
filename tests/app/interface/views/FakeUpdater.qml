import QtQuick

QtObject {
    property string availableVersion: ""
    property int checks: 0
    function checkForUpdates() { checks += 1 }
}
