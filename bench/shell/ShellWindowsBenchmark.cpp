// shell_windows_benchmark [warm-openings=5]: the program's windows, measured inside one process put
// together as Quorvin's main() does (the live delegate, ApplicationWindows, the tray presence) in a
// private session: its own D-Bus bus standing in for both buses, a headless PipeWire, a temporary
// home of a returning user (so no guide opens at launch), Qt's offscreen platform. The settings
// window cannot be asked for from outside the program, hence this in-process run; the menu's
// requests are raised on its content exactly as its buttons raise them.
//   - opening the menu window to its first frame: the first opening (the engine and the menu's
//     module are made) and later openings of the hidden window (warm). Target: warm ≤ 150 ms.
//   - resident memory after launch, after the menu, after the settings window and after the guide
//     opened once each. Target: ≤ 160 MB after all three.
#include "app/guide/GuideWindowController.h"
#include "app/platform/PreferenceStore.h"
#include "app/platform/SingleInstance.h"
#include "app/platform/WorkspaceNotifications.h"
#include "app/settings/SettingsWindow.h"
#include "app/shell/ApplicationWindows.h"
#include "app/shell/QuorvinAppDelegate.h"
#include "app/shell/TrayPresence.h"
#include "bench/common/ProcessMeasures.h"
#include "tests/app/platform/audio/HeadlessPipeWire.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using quorvin::testing::HeadlessPipeWire;
using namespace quorvin;
using quorvin::bench::freePort;
using quorvin::bench::median;
using quorvin::bench::residentMegabytes;
using quorvin::bench::runEventLoop;

namespace {

// Milliseconds from `open` to the first frame of the window `window` then names (nullptr: none
// showed within 10 s).
double toFirstFrame(const std::function<void()>& open, const std::function<QQuickWindow*()>& window) {
    QElapsedTimer timer;
    timer.start();
    open();
    QQuickWindow* shown = window();
    if (!shown) return -1;
    QEventLoop loop;
    bool swapped = false;
    const auto connection = QObject::connect(shown, &QQuickWindow::frameSwapped, &loop, [&] {
        swapped = true;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return swapped ? double(timer.nsecsElapsed()) / 1e6 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int openings = argc > 1 ? std::atoi(argv[1]) : 5;
    HeadlessPipeWire graph;   // points this process at its bus, its home and its PipeWire
    if (!graph.failure().empty()) {
        std::fprintf(stderr, "no private session: %s\n", graph.failure().c_str());
        return 1;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS"), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("VELMORAINE_HOOK_RECEIVER_PORT", std::to_string(freePort()).c_str(), 1);
    platform::PreferenceStore().setText("firstUseDisposition", "returningUser");

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvin"));
    QApplication::setDesktopFileName(QString::fromLatin1(platform::SingleInstance::kApplicationID));
    QApplication::setQuitOnLastWindowClosed(false);
    {
        auto dependencies = shell::QuorvinAppDelegate::live();
        const auto workspaceCenter = dependencies.workspaceCenter;
        platform::SessionWorkspaceEvents sessionEvents(*workspaceCenter);
        shell::QuorvinAppDelegate delegate(std::move(dependencies));
        shell::ApplicationWindows windows(delegate, workspaceCenter.get());
        delegate.setWindows(windows.forDelegate());
        shell::TrayPresence presence(windows.menu());
        delegate.applicationDidFinishLaunching();
        runEventLoop(5000);   // the start-up work (first checks, first media reading) finishes
        std::printf("resident after launch, no window: %.1f MB\n", residentMegabytes());

        // What a second start does on a desktop without a tray.
        const auto openMenu = [&] { presence.openMenu(true); };
        const auto menuWindow = [&] { return windows.menu().window(); };
        std::printf("menu window, first opening to first frame: %.1f ms\n", toFirstFrame(openMenu, menuWindow));
        std::vector<double> warm;
        for (int i = 0; i < openings; ++i) {
            windows.menu().close();
            runEventLoop(300);
            warm.push_back(toFirstFrame(openMenu, menuWindow));
        }
        std::printf("menu window, warm opening to first frame: median %.1f ms, min %.1f, max %.1f over %d (target 150)\n",
                    median(warm), *std::min_element(warm.begin(), warm.end()),
                    *std::max_element(warm.begin(), warm.end()), openings);
        runEventLoop(2000);
        std::printf("resident after the menu: %.1f MB\n", residentMegabytes());

        // The menu's "设置…" button, clicked; then the menu's way to the guide (it hides the menu and
        // asks for the full guide).
        QQuickItem* content = windows.menu().content();
        auto* settingsButton = content->findChild<QObject*>(QStringLiteral("dailyMenu.settings"));
        if (!settingsButton) {
            std::fprintf(stderr, "the menu has no settings button\n");
            return 1;
        }
        presence.openMenu(true);
        runEventLoop(1000);
        const double settings = toFirstFrame(
            [&] { QMetaObject::invokeMethod(settingsButton, "clicked"); },
            [&] { return windows.settings().window(); });
        runEventLoop(2000);
        std::printf("settings window, first opening to first frame: %.1f ms; resident after it: %.1f MB\n", settings,
                    residentMegabytes());
        const double guide = toFirstFrame(
            [&] {
                presence.openMenu(true);
                QMetaObject::invokeMethod(content, "openGuide", Q_ARG(QVariant, false), Q_ARG(QVariant, QString()),
                                          Q_ARG(QVariant, false));
            },
            [&] { return windows.guide().window(); });
        runEventLoop(3000);
        std::printf("guide window, first opening to first frame: %.1f ms; resident after it: %.1f MB\n", guide,
                    residentMegabytes());
        std::printf("resident after opening the menu, settings and guide once: %.1f MB (target 160); %s renderer\n",
                    residentMegabytes(),
                    windows.menu().window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software
                        ? "software"
                        : "hardware-API");

        windows.closeAll();
        delegate.applicationWillTerminate();
    }
    return 0;
}
