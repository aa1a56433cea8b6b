import QtQuick

// Stands in for the handoff controller.
QtObject {
    property var calls: []
    function record(call) { calls = calls.concat([call]) }

    property bool enabled: true
    property string mode: "音乐"
    property var pending: []
    property var countdown: ({})
    property var presentation: ({ hasAvailableMedia: false, activity: "waiting" })
    property bool manualCommandInFlight: false
    property var manualMediaFeedback: ({})
    property var mediaFailure: ({})
    property string handoffFailure: ""
    property var protectedMediaApplications: ["com.apple.systemsound"]
    property bool reduceMotion: false

    function setEnabled(on, notify) { record("setEnabled:" + on); enabled = on }
    function setMode(newMode) { record("setMode:" + newMode); mode = newMode }
    function handOff(id) { record("handOff:" + id) }
    function sendManualMediaCommand(command, owner) { record("send:" + command + ":" + owner) }
}
