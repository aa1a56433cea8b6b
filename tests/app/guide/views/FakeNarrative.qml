import QtQuick

// Stands in for the handoff controller as the guide's host reads it.
QtObject {
    property bool enabled: true
    property bool experiencePreviewActive: false
    property string mode: "音乐"
}
