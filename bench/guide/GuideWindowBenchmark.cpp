// guide_window_benchmark [seconds=20] [warm-openings=5] [language]: the guide window as the
// application opens it (GuideWindowController, the Quorvin.Guide module, the flow, the player and
// the banner), with the two controllers as the QML stand-ins of the view tests and a silent player
// engine, on Qt's offscreen platform and the software renderer, in the interface language (or the
// one given: "zh-Hans", "en").
//   - opening the window to its first frame: the first opening of the process (cold) and openings
//     of the closed window (warm). Target: warm ≤ 200 ms.
//   - CPU of the whole process (getrusage) over `seconds` on the experience page while the demo
//     runs (the benchmark hands the work back whenever it is the user's turn, so the scene keeps
//     moving), and on the pages that wait for the user (welcome, connection). Targets: animating
//     ≤ 5 % of a core, idle pages ≤ 0.5 %.
// The frames the window rendered in each period are printed beside the CPU figure.
#include "app/guide/FakeExperienceEngine.h"
#include "app/guide/GuideFlowController.h"
#include "app/guide/GuideWindowController.h"
#include "app/interface/Texts.h"
#include "bench/common/ProcessMeasures.h"
#include "tests/common/BuildTree.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace quorvin::guide;
using quorvin::bench::cpuSeconds;
using quorvin::bench::median;
using quorvin::bench::runEventLoop;

namespace {

const QString kFakes =
    QString::fromStdString((quorvin::testing::sourceRoot() / "tests/app/guide/views/").string());

std::unique_ptr<QObject> fake(QQmlEngine& engine, const char* file) {
    QQmlComponent component(&engine, QUrl::fromLocalFile(kFakes + QLatin1String(file)));
    std::unique_ptr<QObject> object(component.create());
    if (!object) {
        std::fprintf(stderr, "%s: %s\n", file, qPrintable(component.errorString()));
        std::exit(1);
    }
    return object;
}

struct Guide {
    QQmlEngine engine;
    std::unique_ptr<QObject> audio = fake(engine, "FakeAudio.qml");
    std::unique_ptr<QObject> narrative = fake(engine, "FakeNarrative.qml");
    std::unique_ptr<GuideWindowController> controller;
    int frames = 0;

    Guide() {
        GuideWindowContext context;
        context.engine = &engine;
        context.audio = audio.get();
        context.narrative = narrative.get();
        context.live = {[](bool) {}, [](std::function<void()> paused) { paused(); }, [] { return false; },
                        [] { return true; }, [](bool) {}};
        context.playerDependencies = [] {
            ExperiencePlayerDependencies player;
            player.audible = false;
            player.engine = std::make_unique<FakeExperienceEngine>();
            return player;
        };
        context.openMain = [] {};
        context.resetMenuPresentation = [] {};
        controller = std::make_unique<GuideWindowController>(std::move(context));
    }

    // Milliseconds from asking for the full guide to the window's first rendered frame. The window
    // is made by the first opening; its frames are rendered from the event loop, after open().
    double openToFirstFrame() {
        QElapsedTimer timer;
        timer.start();
        controller->open(false, {}, false);
        QEventLoop loop;
        bool shown = false;
        // The frame counts once it holds the guide's view, not only the window's background.
        const auto connection = QObject::connect(controller->window(), &QQuickWindow::frameSwapped, &loop, [&] {
            if (!controller->content() || !controller->content()->findChild<QQuickItem*>(QStringLiteral("guide.view")))
                return;
            shown = true;
            loop.quit();
        });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        QObject::disconnect(connection);
        if (!shown) {
            std::fprintf(stderr, "the guide window never showed a frame\n");
            std::exit(1);
        }
        return elapsed;
    }

    void countFrames() {
        QObject::connect(controller->window(), &QQuickWindow::frameSwapped, controller->window(), [this] { ++frames; });
    }

    // CPU share of one core and frames per second over `seconds`, with `step` run every 50 ms.
    void measure(const char* what, int seconds, double target, const std::function<void()>& step = {}) {
        QTimer driver;
        if (step) {
            QObject::connect(&driver, &QTimer::timeout, step);
            driver.start(50);
        }
        runEventLoop(1000);   // what the page change started settles
        const int framesBefore = frames;
        const double before = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runEventLoop(seconds * 1000);
        const double elapsed = double(wall.nsecsElapsed()) / 1e9;
        const double used = cpuSeconds() - before;
        std::printf("%-34s %6.2f %% of a core, %5.1f frames/s (target %.1f %%)\n", what, 100.0 * used / elapsed,
                    (frames - framesBefore) / elapsed, target);
    }

    GuideFlowController& flow() { return *controller->flow(); }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int openings = argc > 2 ? std::atoi(argv[2]) : 5;

    if (argc > 3) quorvin::interface::Texts::setLanguageForNewViews(QString::fromLatin1(argv[3]));
    std::printf("guide language: %s\n", qPrintable(quorvin::interface::Texts().language()));
    Guide guide;
    std::printf("open to first frame, first of the process: %.1f ms\n", guide.openToFirstFrame());
    std::vector<double> warm;
    for (int i = 0; i < openings; ++i) {
        guide.controller->close();
        runEventLoop(300);
        warm.push_back(guide.openToFirstFrame());
    }
    std::printf("open to first frame, warm: median %.1f ms, min %.1f, max %.1f over %d (target 200)\n", median(warm),
                *std::min_element(warm.begin(), warm.end()), *std::max_element(warm.begin(), warm.end()), openings);

    guide.countFrames();
    guide.measure("welcome page, waiting", seconds, 0.5);

    // The user's part of the demo: whenever it is their turn, they hand the work back.
    const auto handBackWhenAsked = [&guide] {
        if (guide.flow().phaseText() == QLatin1String("human")) guide.flow().handBack();
    };
    struct Media {
        const char* label;
        const char* mode;
    };
    for (const Media media : {Media{"experience page, music, animating", "音乐"},
                              Media{"experience page, video, animating", "视频"},
                              Media{"experience page, podcast, animating", "播客"}}) {
        guide.controller->close();
        runEventLoop(300);
        guide.openToFirstFrame();
        guide.flow().startExperience();
        guide.flow().chooseMedia(QString::fromUtf8(media.mode));
        guide.measure(media.label, seconds, 5.0, handBackWhenAsked);
    }

    guide.flow().skipToConnection();
    guide.measure("connection page, waiting", seconds, 0.5);
    guide.controller->close();
    return 0;
}
