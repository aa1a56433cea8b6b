// The Quorvin program: one copy per session. A second start asks the running copy to open its
// menu and leaves. The delegate builds, launches and tears down everything; a stop signal (SIGTERM,
// SIGINT, SIGHUP) runs the same teardown as quitting from the menu.
#include "app/platform/DesktopAppearance.h"
#include "app/platform/Logging.h"
#include "app/platform/SingleInstance.h"
#include "app/platform/TerminationSignals.h"
#include "app/platform/WorkspaceNotifications.h"
#include "app/shell/ApplicationWindows.h"
#include "app/shell/NativeMenuPresentationController.h"
#include "app/shell/QtPlatformChoice.h"
#include "app/shell/QuorvinAppDelegate.h"
#include "app/shell/TrayPresence.h"

#include <QApplication>

#include <cstdlib>
#include <vector>

int main(int argc, char* argv[]) {
    using namespace quorvin;
    // X11 when an X server answers and the user named no platform: told to Qt on the command line
    // rather than in the environment, so programs started from here keep the session's own choice.
    std::vector<char*> arguments(argv, argv + argc);
    const char* requested = std::getenv("QT_QPA_PLATFORM");
    static char platformOption[] = "-platform";
    static char xcb[] = "xcb";
    if (shell::chosenQtPlatform(requested ? std::optional<std::string>(requested) : std::nullopt,
                                [] { return shell::xServerReachable(std::getenv("DISPLAY")); })) {
        arguments.insert(arguments.begin() + 1, {platformOption, xcb});
    }
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    QApplication application(count, arguments.data());
    QApplication::setApplicationName(QStringLiteral("Quorvin"));
    QApplication::setDesktopFileName(QString::fromLatin1(platform::SingleInstance::kApplicationID));
    QApplication::setQuitOnLastWindowClosed(false);

    // Stop signals are caught before the program shows itself on the bus: one that arrives while
    // it starts is handled once the event loop runs, never by the default action.
    platform::TerminationSignals stops;
    QObject::connect(&stops, &platform::TerminationSignals::received, &application, [](int number) {
        qCInfo(platform::logCategory("Lifecycle")) << "stop signal" << number;
        QCoreApplication::quit();
    });

    platform::SingleInstance instance;
    if (instance.claim() == platform::SingleInstance::Role::secondary) return 0;

    // Every view follows the desktop's dark preference and contrast from the first window on.
    platform::DesktopAppearance::shared().follow(QDBusConnection::sessionBus());

    auto dependencies = shell::QuorvinAppDelegate::live();
    const auto workspaceCenter = dependencies.workspaceCenter;  // outlives the events that feed it
    platform::SessionWorkspaceEvents sessionEvents(*workspaceCenter);
    shell::QuorvinAppDelegate delegate(std::move(dependencies));

    // The menu-bar scene (the daily menu in a window opened from the tray icon) and the other windows.
    shell::ApplicationWindows windows(delegate, workspaceCenter.get());
    delegate.setWindows(windows.forDelegate());
    QObject::connect(&windows, &shell::ApplicationWindows::quitRequested, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    shell::TrayPresence presence(windows.menu());
    // The painted icon (for panels that do not recolour the symbolic one) follows the desktop too.
    auto& appearance = platform::DesktopAppearance::shared();
    presence.setDarkAppearance(appearance.dark());
    QObject::connect(&appearance, &platform::DesktopAppearance::changed, &presence,
                     [&presence, &appearance] { presence.setDarkAppearance(appearance.dark()); });
    QObject::connect(&instance, &platform::SingleInstance::activated, &presence, [&presence] {
        if (!presence.openMenu(true)) shell::NativeMenuPresentationController::shared().open();
    });

    delegate.applicationDidFinishLaunching();

    const int status = QApplication::exec();
    windows.closeAll();
    delegate.applicationWillTerminate();
    return status;
}
