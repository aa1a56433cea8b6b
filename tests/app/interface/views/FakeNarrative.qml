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

    // With `writable` false, every choice is refused the way a preferences folder that may not be
    // written refuses it: the value stays and the failure says so.
    property bool writable: true
    property string enabledSaveFailure: ""
    property string modeSaveFailure: ""
    readonly property string unsaved: "未能保存更改：无法写入 /home/u/.config/com.quorvin.app/preferences.json。"

    function setEnabled(on, notify) {
        record("setEnabled:" + on)
        enabledSaveFailure = writable ? "" : unsaved
        if (writable) enabled = on
    }
    function setMode(newMode) {
        record("setMode:" + newMode)
        modeSaveFailure = writable ? "" : unsaved
        if (writable) mode = newMode
    }
    function handOff(id) { record("handOff:" + id) }
    function sendManualMediaCommand(command, owner) { record("send:" + command + ":" + owner) }
}
