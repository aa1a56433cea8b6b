import QtQuick

// A demo banner with nothing to show.
QtObject {
    property bool hasNotice: false
    property bool video: false
    property string title: ""
    property string detail: ""
    property string symbol: "waveform"
    property string postponeLabel: ""
    property string confirmLabel: ""
    property string countText: ""
    property bool expanded: false
    property real cardWidth: 0
    property real cardHeight: 0
    property real cardRadius: 0
    property real contentOpacity: 0
    property bool interactive: false
    property bool accessible: false
    property bool reduceMotion: true
    property real outlineWidth: 0
    property real outlineOpacity: 0
    property real detailOpacity: 0.7
    property real secondaryFillOpacity: 0.12
    property real secondaryTextOpacity: 0.85
    property string cancelIdentifier: "guide.cancelHandoff"
    property string confirmIdentifier: "guide.confirmHandoff"
    property real actionCornerRadius: 8
    function later() {}
    function confirm() {}
    function hover(inside) {}
}
