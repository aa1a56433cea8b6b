import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Window
import Quorvin.Interface
import Quorvin.Settings

// The settings window's content, 640 × 520: the general, AI-connections and about pages, and the
// help sheets in front of them. It keeps no model state: only which page and sheet show and
// whether the last copy of the support information succeeded.
ViewRoot {
    id: root
    objectName: "settings.window"
    Accessible.name: "Quorvin"

    property QtObject audio          // AudioController
    property QtObject preferences    // AppPreferences
    property QtObject updater        // AppUpdater
    property QtObject narrative      // BasicNarrativeController

    // Asked of the host: open the guide (connection only for one tool, or the whole guide rebuilt).
    signal openGuideRequested(bool connectionOnly, string initialTool, bool rebuild)

    property string selection: "general"   // "general", "tools" or "about"
    property string activeSheet: ""        // "", "diagnostics", "privacy" or "uninstall"
    property bool copiedSupportInformation: false
    readonly property alias support: support

    width: 640
    height: 520
    implicitWidth: 640
    implicitHeight: 520

    SettingsSupport { id: support }

    // The login item is read again whenever the window comes on screen or becomes active, so a
    // change made elsewhere shows as soon as the user returns.
    readonly property bool onScreen: Window.window ? Window.window.visible : false
    readonly property bool windowActive: Window.active
    // Appearing and becoming active often come together: they give one refresh.
    function refreshPreferences() { if (preferences) preferences.refresh() }
    onOnScreenChanged: if (onScreen) Qt.callLater(refreshPreferences)
    onWindowActiveChanged: if (windowActive) Qt.callLater(refreshPreferences)
    Component.onCompleted: if (onScreen) Qt.callLater(refreshPreferences)

    function showSheet(topic) { activeSheet = topic }
    function reopenGuide() {
        if (audio && (!audio.firstUse || audio.firstUse.disposition !== "newUser"))
            audio.setFirstUseDisposition("newUser")
        openGuideRequested(false, "", true)
    }
    function copySupportInformation() { copiedSupportInformation = support.copySupportInformation() }
    // The connect action of a tool's row: the guide's connection view for the tool, then the
    // controller's connect, which starts a connection only where none has begun.
    function openConnection(tool) {
        openGuideRequested(true, tool, false)
        if (audio) audio.connect(tool, "")
    }

    Rectangle { anchors.fill: parent; color: MenuStyle.background }

    Row {
        id: tabs
        objectName: "settings.tabs"
        Accessible.role: Accessible.PageTabList
        anchors.horizontalCenter: parent.horizontalCenter
        y: 10
        spacing: 4
        Repeater {
            model: [{ page: "general", title: "通用", symbol: "gearshape" },
                    { page: "tools", title: "AI 连接", symbol: "link" },
                    { page: "about", title: "关于与帮助", symbol: "info.circle" }]
            // A page tab by type: a button's own role replaces a role set on it here as soon as
            // a screen reader starts.
            T.TabButton {
                id: tab
                Accessible.onPressAction: tab.clicked()
                required property var modelData
                objectName: "settings.tab." + modelData.page
                Accessible.name: Texts.localize(modelData.title)
                // The open page's tab is drawn highlighted; a screen reader hears it as selected.
                Accessible.selectable: true
                Accessible.selected: current
                readonly property bool current: root.selection === modelData.page
                checked: current
                focusPolicy: Qt.StrongFocus
                width: Math.max(84, caption.implicitWidth + 24)
                height: 54
                hoverEnabled: true
                background: Rectangle {
                    radius: 7
                    color: tab.current ? MenuStyle.withAlpha(MenuStyle.primary, 0.08)
                         : tab.hovered ? MenuStyle.withAlpha(MenuStyle.primary, 0.04) : "transparent"
                }
                contentItem: Item {
                    SymbolIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 8
                        symbol: tab.modelData.symbol
                        size: 20
                        color: tab.current ? MenuStyle.accent : MenuStyle.secondary
                    }
                    Text {
                        id: caption
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 32
                        text: Texts.localize(tab.modelData.title)
                        font.pixelSize: 11
                        color: tab.current ? MenuStyle.primary : MenuStyle.secondary
                    }
                }
                FocusRing { cornerRadius: 7 }
                onClicked: root.selection = modelData.page
            }
        }
    }
    Rectangle { id: tabDivider; y: 74; width: parent.width; height: 1; color: MenuStyle.divider }

    ScrollView {
        id: pageScroll
        y: tabDivider.y + 1
        width: parent.width
        height: parent.height - y
        contentWidth: availableWidth
        // Nothing scrolls sideways: no invisible horizontal bar over the last line's clicks.
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ScrollBar.vertical.policy: contentHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        Loader {
            width: pageScroll.availableWidth
            sourceComponent: root.selection === "tools" ? toolsPage
                           : root.selection === "about" ? aboutPage : generalPage
        }
    }

    RevealFocus { flickable: pageScroll.contentItem }

    Component {
        id: generalPage
        SettingsGeneralPage { settings: root }
    }
    Component {
        id: toolsPage
        Column {
            id: tools
            objectName: "settings.tools"
            Accessible.name: Texts.localize("AI 连接")
            padding: 20
            SettingsGroup {
                width: tools.width - 40
                Repeater {
                    model: ["codexCLI", "codexDesktop", "claudeCLI", "cursor"]
                    SettingsAgentRow {
                        required property string modelData
                        width: parent ? parent.width : 0
                        audio: root.audio
                        tool: modelData
                        onConnectRequested: root.openConnection(modelData)
                    }
                }
            }
        }
    }
    Component {
        id: aboutPage
        SettingsAboutPage { settings: root }
    }

    SettingsHelpSheet {
        id: sheet
        topic: root.activeSheet
        audio: root.audio
        narrative: root.narrative
        visible: root.activeSheet.length > 0
        onDone: root.activeSheet = ""
    }
}
