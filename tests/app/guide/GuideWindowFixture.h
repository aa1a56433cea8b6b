#pragma once
// A real guide window for view tests: the flow, a silent player, the preview and the banner, with
// the two controllers as QML stand-ins and a clock that moves only when the test says so.
#include "app/guide/FakeExperienceEngine.h"
#include "app/guide/GuideFlowController.h"
#include "app/guide/GuideWindowController.h"
#include "app/platform/DesktopAppearance.h"
#include "tests/common/QuickViewSupport.h"

#include <functional>
#include <memory>

namespace quorvin::guide::testing {

// One of the guide's QML stand-ins for the controllers ("FakeAudio.qml", "FakeNarrative.qml").
inline std::unique_ptr<QObject> makeFake(QQmlEngine& engine, const QString& file) {
    return quorvin::testing::makeQmlStandIn(engine, "tests/app/guide/views/" + file.toStdString());
}

inline QVariantMap presentation(const char* phase, QVariantMap extra = {}) {
    QVariantMap state{{"phase", phase}};
    if (extra.contains("issue")) state.insert("issue", extra.take("issue"));
    extra.insert("state", state);
    return extra;
}

// What the guide's preview does to the live system: the handoff controller's experience preview
// and the central controller's sound assistance, as plain values.
struct LiveSystem {
    bool previewActive = false;
    bool narrativeEnabled = true;
    bool assistanceEnabled = true;
    int mediaPauses = 0;
};

// One guide window with its stand-ins and a clock that moves only when the test says so.
struct GuideWindow {
    double now = 1000;
    int menuOpenings = 0;
    int menuResets = 0;
    LiveSystem live;
    QQmlEngine engine;
    std::unique_ptr<QObject> audio = makeFake(engine, "FakeAudio.qml");
    std::unique_ptr<QObject> narrative = makeFake(engine, "FakeNarrative.qml");
    std::unique_ptr<GuideWindowController> controller;

    explicit GuideWindow(const QString& language) {
        GuideWindowContext context;
        context.engine = &engine;
        context.audio = audio.get();
        context.narrative = narrative.get();
        context.live = {[this](bool active) { live.previewActive = active; },
                        [this](std::function<void()> paused) {
                            ++live.mediaPauses;
                            paused();
                        },
                        [this] { return live.previewActive; }, [this] { return live.narrativeEnabled; },
                        [this](bool enabled) { live.assistanceEnabled = enabled; }};
        context.clock = [this] { return now; };
        context.playerDependencies = [this, language] {
            ExperiencePlayerDependencies p;
            p.audible = false;
            p.clock = [this] { return now; };
            p.engine = std::make_unique<FakeExperienceEngine>();
            p.language = language == QLatin1String("en") ? "en" : "zh-Hans";
            p.systemVersion = "Test";
            return p;
        };
        context.openMain = [this] { ++menuOpenings; };
        // As the program reads it: the desktop's setting, which a test may switch while it runs.
        context.reduceMotion = [] { return platform::DesktopAppearance::shared().reduceMotion(); };
        context.resetMenuPresentation = [this] { ++menuResets; };
        context.visibleScreenHeight = [] { return std::optional<double>(1000); };
        controller = std::make_unique<GuideWindowController>(std::move(context));
    }

    // Moves the demo's clock in loop-sized steps, letting the guide's timers run between them.
    void advance(double seconds) {
        for (double moved = 0; moved < seconds; moved += 0.05) {
            now += 0.05;
            QTest::qWait(6);
        }
    }
    GuideFlowController& flow() { return *controller->flow(); }
    // Sets one tool's presentation ("codexCLI", presentation("complete", ...)) on the stand-in.
    void setTool(const char* tool, const QVariantMap& state) {
        auto tools = audio->property("toolStates").toMap();
        tools[QString::fromLatin1(tool)] = state;
        audio->setProperty("toolStates", tools);
    }
};

}  // namespace quorvin::guide::testing
