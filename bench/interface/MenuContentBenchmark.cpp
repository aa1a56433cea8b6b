// Creating the daily menu's content (first and warm) and re-rendering it after a status change,
// against the stand-in models of the view tests, on the software renderer.
#include "app/interface/MenuBarContent.h"

#include <benchmark/benchmark.h>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantMap>
#include <memory>

namespace {

const QString kFakes = QStringLiteral(QUORVIN_SOURCE_DIR "/tests/app/interface/views/");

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

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // The cold creation, once, before the timed runs.
    {
        Scene scene;
        QElapsedTimer timer;
        timer.start();
        QQuickItem* item = scene.create();
        std::printf("first creation: %.1f ms\n", static_cast<double>(timer.nsecsElapsed()) / 1e6);
        delete item;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
