import QtQuick

// Stands in for GuideFlowController: the journey moves as the real one does; the demo stays idle;
// every operation is recorded.
QtObject {
    id: flow
    property var calls: []
    function record(call) { calls = calls.concat([call]) }

    property string stage: "experience"
    property int page: 0
    property string selectedTool: ""
    property bool connectionOnly: false
    property bool allowsToolSelection: true
    readonly property bool onDemoPage: stage === "experience" && page === 1
    readonly property bool showsToolDetail: stage === "connection" && selectedTool.length > 0
    readonly property real windowWidth: stage === "experience" ? 760 : 460
    readonly property real windowHeight: 540
    property bool pinConnection: true
    readonly property bool floating: showsToolDetail && pinConnection
    readonly property int pageIndicatorCount: 3
    property string media: "音乐"
    property string phase: "idle"
    property bool running: false
    property int seconds: 5
    property bool mediaInFront: true
    property string captionTitle: "体验一轮交接"
    property string captionDetail: "听听声音，看看窗口如何配合"
    property string statusLine: "体验已暂停"
    property string mediaCardTitle: "音乐播放器"
    property var firstButton: ({ action: "continueExperience", label: "继续体验", identifier: "guide.continueExperience" })
    property bool showsPauseButton: false
    property bool handoffHovering: false
    property bool reduceMotion: true
    property bool workAnimates: false
    property bool filmPlaying: false
    property bool preparing: false
    property bool completed: false
    property url sampleSongSourceURL: "file:///notes.html"
    property string sampleSongTitle: "Look at It Now"
    property QtObject player: QtObject {
        property string error: ""
        property string snapshot: "neutral"
        property bool playing: false
        property real narrationElapsed: 0
        property real narrationDuration: 0
    }
    signal demoChanged()

    function sceneFrame() {
        return { work: { working: true, lines: [] }, conversation: { sent: false, lines: [] },
                 caption: { text: "正在完成这次修改…", symbol: "sparkles", done: false }, filmTime: 12, clock: "0:12" }
    }
    function filmFrame() { return { filmTime: 12, clock: "0:12" } }
    function startExperience() { record("startExperience"); page = 1 }
    function skipToConnection() { record("skipToConnection"); stage = "connection" }
    function goBack() { record("goBack"); page = 0 }
    function chooseTool(tool) { record("chooseTool:" + tool); selectedTool = tool }
    function backToToolList() { record("backToToolList"); if (allowsToolSelection) selectedTool = "" }
    function complete() { record("complete"); completed = true }
    function chooseMedia(mode) { record("chooseMedia:" + mode); media = mode }
    function continueExperience() { record("continueExperience") }
    function pauseExperience() { record("pauseExperience") }
    function handBack() { record("handBack") }
    function bannerConfirm() { record("bannerConfirm") }
    function bannerLater() { record("bannerLater") }
}
