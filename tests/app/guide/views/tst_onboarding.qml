import QtQuick
import QtTest
import Quorvin.Guide
import Quorvin.Interface

// The guide's page flow from the welcome page to its completion, against stand-in models.
Item {
    width: 760
    height: 540
    Item { id: stage; anchors.fill: parent }

    TestCase {
        name: "Onboarding"
        when: windowShown

        Component { id: audioComponent; FakeAudio {} }
        Component { id: narrativeComponent; FakeNarrative {} }
        Component { id: flowComponent; FakeFlow {} }
        Component { id: bannerComponent; FakeBannerModel {} }
        Component {
            id: menuComponent
            Item {
                property QtObject audioController
                property QtObject narrative
            }
        }
        Component { id: viewComponent; OnboardingView {} }
        Component { id: connectionStageComponent; ConnectionStage {} }

        Component { id: holderComponent; Item { anchors.fill: parent } }

        // Temporary objects go in the order they were made: the view sits in a holder made first,
        // so it goes before the models it reads.
        function makeGuide(flowSetup, audioSetup) {
            var holder = createTemporaryObject(holderComponent, stage)
            var audio = createTemporaryObject(audioComponent, stage, audioSetup || {})
            var menu = createTemporaryObject(menuComponent, stage, { audioController: audio,
                                             narrative: createTemporaryObject(narrativeComponent, stage) })
            var flow = createTemporaryObject(flowComponent, stage, flowSetup || {})
            var view = viewComponent.createObject(holder, { menu: menu, flow: flow,
                                                  bannerModel: createTemporaryObject(bannerComponent, stage) })
            return { audio: audio, flow: flow, view: view }
        }
        function click(view, name) {
            waitForRendering(view)
            var item = findChild(view, name)
            verify(item, name)
            verify(item.visible, name + " is shown")
            mouseClick(item)
            wait(0)
        }
        function complete(tool) {
            return { codexCLI: { state: { phase: "unconfigured" } }, codexDesktop: { state: { phase: "unconfigured" } },
                     claudeCLI: { state: { phase: tool === "claudeCLI" ? "complete" : "unconfigured" }, configured: true },
                     cursor: { state: { phase: tool === "cursor" ? "complete" : "unconfigured" }, configured: true } }
        }

        function test_fromWelcomeThroughTheDemoToATool() {
            var g = makeGuide()
            verify(findChild(g.view, "guide.welcomePage"))
            var indicator = findChild(g.view, "guide.pageIndicator")
            compare(indicator.children.length, 4, "three dots and the repeater")
            compare(indicator.Accessible.name, "介绍第 1 页，共 3 页")
            verify(Qt.colorEqual(indicator.children[0].color, MenuStyle.accent), "the first dot is filled")
            click(g.view, "guide.startExperience")
            compare(g.flow.page, 1)
            compare(indicator.Accessible.name, "介绍第 2 页，共 3 页")
            verify(Qt.colorEqual(indicator.children[1].color, MenuStyle.accent), "the second dot is filled")
            verify(!Qt.colorEqual(indicator.children[2].color, MenuStyle.accent), "the third is not")
            tryVerify(function() { return findChild(g.view, "guide.experiencePage") !== null })
            click(g.view, "guide.media.video")
            compare(g.flow.media, "视频")
            click(g.view, "guide.continueExperience")
            click(g.view, "guide.next")
            compare(g.flow.stage, "connection")
            tryVerify(function() { return findChild(g.view, "guide.connectionStage") !== null })
            verify(findChild(g.view, "guide.deferConnection").visible, "nothing can complete yet")
            click(g.view, "guide.tool.cursor")
            compare(g.flow.selectedTool, "cursor")
            compare(g.audio.calls, ["connect:cursor"])
            compare(g.flow.calls, ["startExperience", "chooseMedia:视频", "continueExperience", "skipToConnection", "chooseTool:cursor"])
            verify(findChild(g.view, "guide.chooseTool").visible)
            verify(findChild(g.view, "guide.pin").visible)
        }

        function test_aConnectedToolCompletesTheFullGuide() {
            var g = makeGuide({ stage: "connection", selectedTool: "claudeCLI" }, { toolStates: complete("claudeCLI") })
            tryVerify(function() { return findChild(g.view, "guide.connectionComplete") !== null })
            verify(!findChild(g.view, "guide.deferConnection").visible)
            verify(findChild(g.view, "guide.connectOtherTools").visible)
            verify(findChild(g.view, "guide.connectionSuccess").visible)
            verify(!findChild(g.view, "guide.actionCard").visible, "success hides every button")
            compare(findChild(g.view, "guide.connectionComplete").text, Texts.localize("开始使用"))
            click(g.view, "guide.connectionComplete")
            compare(g.flow.calls, ["complete"])
        }

        function test_connectionOnlyForAPresetToolHasNoWayBackToTheList() {
            var g = makeGuide({ stage: "connection", selectedTool: "cursor", connectionOnly: true, allowsToolSelection: false },
                              { toolStates: complete("cursor") })
            tryVerify(function() { return findChild(g.view, "guide.connectionComplete") !== null })
            verify(!findChild(g.view, "guide.chooseTool").visible)
            verify(!findChild(g.view, "guide.connectOtherTools").visible)
            compare(findChild(g.view, "guide.connectionComplete").text, Texts.localize("完成"))
        }

        function test_aToolListThatNeedsMoreThanItsHeightGrowsInsteadOfCuttingItsNote() {
            var g = makeGuide({ stage: "connection" })
            // Narrow enough that the note under the tools wraps onto a second line.
            var list = createTemporaryObject(connectionStageComponent, stage, { view: g.view, width: 180 })
            waitForRendering(list)
            var note = findChild(list, "guide.connectionNote")
            verify(note.lineCount > 1)
            verify(note.mapToItem(list, 0, note.height).y <= list.implicitHeight + 0.5,
                   "the note ends at " + note.mapToItem(list, 0, note.height).y + " in " + list.implicitHeight)
            var spacious = createTemporaryObject(connectionStageComponent, stage, { view: g.view, width: 412 })
            waitForRendering(spacious)
            compare(spacious.implicitHeight, 416, "the given height when everything fits")
            // Before the guide they read goes.
            list.destroy()
            spacious.destroy()
            wait(0)
        }

        function test_choosingAConnectedToolStartsNothingItCannotDo() {
            var g = makeGuide({ stage: "connection" }, { toolStates: complete("claudeCLI") })
            tryVerify(function() { return findChild(g.view, "guide.tool.claudeCLI") !== null })
            waitForRendering(g.view)
            mouseClick(findChild(g.view, "guide.tool.claudeCLI"))
            compare(g.flow.selectedTool, "", "a connected card is not a button")
            compare(g.audio.calls, [])
        }

        // What pressing a card does is its accessible description; a card that does nothing has none.
        function test_aToolCardDescribesWhatPressingItDoes() {
            var states = complete("claudeCLI")
            states.cursor = { state: { phase: "waiting" } }
            var g = makeGuide({ stage: "connection" }, { toolStates: states })
            tryVerify(function() { return findChild(g.view, "guide.tool.codexCLI") !== null })
            compare(findChild(g.view, "guide.tool.codexCLI").Accessible.description, "添加本机连接配置")
            compare(findChild(g.view, "guide.tool.codexDesktop").Accessible.description, "检测 Codex 桌面端")
            compare(findChild(g.view, "guide.tool.cursor").Accessible.description, "打开当前连接步骤")
            compare(findChild(g.view, "guide.tool.claudeCLI").Accessible.description, "")
        }
    }
}
