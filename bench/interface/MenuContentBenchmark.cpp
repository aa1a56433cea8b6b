// Creating the daily menu's content (first and warm) and re-rendering it after a status change,
// against the stand-in models of the view tests, on the software renderer. Before the timed runs:
// the first creation of the process, the open menu's CPU while nothing changes (getrusage of the
// whole process over --idle-seconds=N, default 20, with the frames it rendered meanwhile) and what a
// status change costs in frames. Targets: first ≤ 250 ms, warm ≤ 50 ms, a status change in one
// frame, idle ≤ 0.5 % of a core with no frame rendered.
#include "app/interface/MenuBarContent.h"
#include "bench/common/ProcessMeasures.h"
#include "tests/common/BuildTree.h"

#include <benchmark/benchmark.h>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QVariantMap>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace {

using quorvin::bench::cpuSeconds;
using quorvin::bench::runEventLoop;

const QString kFakes =
    QString::fromStdString((quorvin::testing::sourceRoot() / "tests/app/interface/views/").string());

std::unique_ptr<QObject> fake(QQmlEngine& engine, const char* file) {
    QQmlComponent component(&engine, QUrl::fromLocalFile(kFakes + QLatin1String(file)));
    return std::unique_ptr<QObject>(component.create());
}

struct Scene {
    QQmlEngine engine;
    std::unique_ptr<QObject> audio = fake(engine, "FakeAudio.qml");
    std::unique_ptr<QObject> narrative = fake(engine, "FakeNarrative.qml");
    QQuickWindow window;

    QQuickItem* create() {
        quorvin::interface::MenuBarContentOptions options;
        options.menuHeightLimit = 620.0;
        return quorvin::interface::createMenuBarContent(engine, window, {audio.get(), narrative.get(), nullptr}, options);
    }
};

// One measured creation per iteration; the first iteration of the process is the cold one.
void BM_CreateMenuContent(benchmark::State& state) {
    Scene scene;
    scene.window.show();
    for (auto _ : state) {
        QQuickItem* item = scene.create();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(item);
        state.PauseTiming();
        delete item;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreateMenuContent)->Unit(benchmark::kMillisecond)->Iterations(20);

// A status change (switching the master switch) followed by one rendered frame.
void BM_StatusChangeRendersAFrame(benchmark::State& state) {
    Scene scene;
    scene.window.show();
    QQuickItem* item = scene.create();
    QCoreApplication::processEvents();
    bool on = true;
    for (auto _ : state) {
        on = !on;
        scene.narrative->setProperty("enabled", on);
        const QImage frame = scene.window.grabWindow();
        benchmark::DoNotOptimize(frame);
    }
    delete item;
}
BENCHMARK(BM_StatusChangeRendersAFrame)->Unit(benchmark::kMillisecond);

// The open menu left alone; then status changes, each followed by the frames it takes until the
// window is quiet again: the master switch (the status texts change) and an agent finishing (a row appears: the menu grows with its 0.22 s layout animation).
void openMenuIdleAndStatusChanges(int seconds) {
    Scene scene;
    scene.window.show();
    QQuickItem* item = scene.create();
    int frames = 0;
    QElapsedTimer sinceChange;
    double firstFrameAfterChange = -1;
    QObject::connect(&scene.window, &QQuickWindow::frameSwapped, &scene.window, [&] {
        ++frames;
        if (sinceChange.isValid() && firstFrameAfterChange < 0)
            firstFrameAfterChange = double(sinceChange.nsecsElapsed()) / 1e6;
    });
    runEventLoop(2000);   // the first frames and the opening layout settle

    frames = 0;
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runEventLoop(seconds * 1000);
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    std::printf("open menu, nothing changes: %.3f %% of a core over %.0f s, %d frames rendered (target 0.5 %%, "
                "no frames)\n",
                100.0 * (cpuSeconds() - before) / elapsed, elapsed, frames);

    const auto change = [&](const char* what, const std::function<void()>& apply) {
        frames = 0;
        firstFrameAfterChange = -1;
        const int heightBefore = scene.window.height();
        sinceChange.start();
        apply();
        runEventLoop(1000);
        std::printf("status change, %s: first frame %.1f ms after it, %d frames until quiet, height %d → %d\n", what,
                    firstFrameAfterChange, frames, heightBefore, scene.window.height());
    };
    change("the switch turned off", [&] { scene.narrative->setProperty("enabled", false); });
    change("the switch turned on", [&] { scene.narrative->setProperty("enabled", true); });
    change("an agent finishes", [&] {
        scene.narrative->setProperty(
            "pending", QVariantList{QVariantMap{{"id", "s1"}, {"label", "Claude Code"}, {"state", "ready"}, {"questionToken", ""}}});
        scene.narrative->setProperty("presentation", QVariantMap{{"hasAvailableMedia", false}, {"activity", "handling"}});
    });
    delete item;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    int idleSeconds = 20;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--idle-seconds=", 15) == 0) idleSeconds = std::atoi(argv[i] + 15);
    // The cold creation, once, before the timed runs.
    {
        Scene scene;
        QElapsedTimer timer;
        timer.start();
        QQuickItem* item = scene.create();
        std::printf("first creation: %.1f ms\n", static_cast<double>(timer.nsecsElapsed()) / 1e6);
        delete item;
    }
    openMenuIdleAndStatusChanges(idleSeconds);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
