import QtQuick
import QtQuick.Controls.Basic
import Quorvin.Interface

// The content of the menu window: the daily menu; in the Settings window's diagnostics sheet the
// diagnostics page; in the guide window the guide (given by its host as `guideComponent`).
// It keeps no model state: it reads the two controllers and calls their operations.
ViewRoot {
    id: root

    property QtObject audioController
    property QtObject updater
    property QtObject narrative
    // lookUp(owner) → {name, iconName, runs} and open(owner) → request, answered by
    // openFinished(request, opened), of the media owner's application.
    property QtObject mediaApplications
    property bool diagnosticsOnly: false
    property bool guidanceMode: false
    property bool guideConnectionOnly: false
    property string guideInitialTool
    property real menuHeightLimit: 620
    // The desktop's Reduce Motion, as the handoff controller read it.
    property bool reduceMotion: narrative ? narrative.reduceMotion === true : false
    // The guide's view, created with this view as `menu` when guidanceMode is set.
    property Component guideComponent: null

    // Asked of the host after the menu window has been hidden.
    signal openGuideRequested(bool connectionOnly, string initialTool, bool rebuild)
    signal openSettingsRequested()
    signal quitRequested()

    // "guide", "diagnostics" or "daily".
    readonly property string body: guidanceMode ? "guide" : diagnosticsOnly ? "diagnostics" : "daily"

    implicitWidth: body === "daily" ? 360 : (bodyLoader.item ? bodyLoader.item.implicitWidth : 0)
    implicitHeight: body === "daily" ? follower.displayedHeight
                                     : (bodyLoader.item ? bodyLoader.item.implicitHeight : 0)
    // The window follows this height, so the daily menu's growing and shrinking animates with it.
    Behavior on implicitHeight {
        enabled: root.body === "daily" && follower.animated
        NumberAnimation { duration: 220; easing.type: Easing.InOutQuad }
    }
    width: implicitWidth
    height: body === "daily" ? implicitHeight : (parent ? parent.height : implicitHeight)

    // Closing the menu window: the window that hosts this view, when it is still there.
    function closeMenuWindow() {
        if (root.Window.window && body === "daily")
            root.Window.window.hide()
    }
    function openGuide(connectionOnly, initialTool, rebuild) {
        closeMenuWindow()
        openGuideRequested(connectionOnly, initialTool, rebuild)
    }

    NaturalHeight {
        id: follower
        animationsEnabled: true
        reduceMotion: root.reduceMotion
    }

    Loader {
        id: bodyLoader
        width: root.body === "daily" ? 360 : root.width
        height: root.body === "daily" ? (item ? item.implicitHeight : 0) : root.height
        sourceComponent: root.body === "guide" ? (root.guideComponent ? root.guideComponent : emptyGuide)
                       : root.body === "diagnostics" ? diagnosticsBody : dailyBody
    }

    RevealFocus { flickable: root.body === "diagnostics" && bodyLoader.item ? bodyLoader.item.contentItem : null }

    Component { id: emptyGuide; Item {} }

    Component {
        id: diagnosticsBody
        ScrollView {
            objectName: "diagnostics.scroll"
            implicitWidth: 560
            implicitHeight: root.menuHeightLimit
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            contentWidth: availableWidth
            // Nothing scrolls sideways: no invisible horizontal bar over the last line's clicks.
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            DiagnosticsPage {
                width: parent ? parent.width : implicitWidth
                audioController: root.audioController
                narrative: root.narrative
                diagnosticsOnly: true
            }
        }
    }

    Component {
        id: dailyBody
        DailyMenu {
            menu: root
            heightFollower: follower
        }
    }
}
