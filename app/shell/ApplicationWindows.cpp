/*
 * Builds the menu, settings and guide windows and carries requests between them and the delegate.
 * Opening the guide or the settings from another window goes to the delegate, which opens them
 * with the functions from `forDelegate`; those call `guide()` and `settings()`, which create the
 * window once and then return the same one. The windows share the engine from `engine()` and
 * borrow the delegate's models, so both must outlive them.
 */
#include "app/shell/ApplicationWindows.h"

#include "app/guide/GuideWindowController.h"
#include "app/interface/ButtonKeys.h"
#include "app/settings/SettingsWindow.h"
#include "app/shell/NativeMenuPresentationController.h"
#include "app/shell/PreviewGuideEffects.h"

#include "app/platform/Logging.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickWindow>

namespace quorvin::shell {

ApplicationWindows::ApplicationWindows(QuorvinAppDelegate& delegate, platform::WorkspaceNotificationCenter* workspace,
                                       QObject* parent)
    : QObject(parent), m_delegate(delegate), m_workspace(workspace) {
    // Every view's buttons take Return and Enter as well as Space.
    QCoreApplication::instance()->installEventFilter(new interface::ButtonKeys(this));
    // The menu gets a function instead of an engine, so building it here does not yet create one;
    // the engine appears at the first call.
    m_menu = std::make_unique<MenuWindow>(
        MenuWindow::Models{&delegate.audioController(), &delegate.narrativeService(), &delegate.updater()},
        [this]() -> QQmlEngine& { return engine(); });
    connect(m_menu.get(), &MenuWindow::openGuideRequested, this,
            [this](bool connectionOnly, const QString& tool, bool rebuild) {
                // An empty tool name from the interface means no particular tool and becomes
                // `nullopt`. The `showGuide` function in `forDelegate` turns it back into an empty
                // string for the guide window.
                m_delegate.showGuide(
                    {connectionOnly, tool.isEmpty() ? std::nullopt : std::optional(tool.toStdString()), rebuild});
            });
    connect(m_menu.get(), &MenuWindow::openSettingsRequested, this, [this] { m_delegate.showSettings(); });
    connect(m_menu.get(), &MenuWindow::quitRequested, this, &ApplicationWindows::quitRequested);
}

ApplicationWindows::~ApplicationWindows() {
    // Every window's content came from the engine: the windows go first.
    m_guide.reset();
    m_settings.reset();
    m_menu.reset();
    m_engine.reset();
}

QQmlEngine& ApplicationWindows::engine() {
    // Created once and kept until the destructor, so references handed to the windows stay valid
    // for as long as they live.
    if (!m_engine) m_engine = std::make_unique<QQmlEngine>();
    return *m_engine;
}

guide::GuideWindowController& ApplicationWindows::guide() {
    if (!m_guide) {
        guide::GuideWindowContext context;
        context.engine = &engine();
        context.audio = &m_delegate.audioController();
        context.narrative = &m_delegate.narrativeService();
        context.live = guide::guideLiveSystem(m_delegate.narrativeService(), m_delegate.audioController());
        // A factory, not a finished object: each call makes new effects.
        context.makeEffects = [] { return makePreviewGuideEffects(); };
        context.openMain = [] { NativeMenuPresentationController::shared().open(); };
        context.resetMenuPresentation = [] { NativeMenuPresentationController::shared().reset(); };
        // The desktop's Reduce Motion as the handoff controller read it, for each new guide.
        context.reduceMotion = [&narrative = m_delegate.narrativeService()] { return narrative.reduceMotion(); };
        context.workspace = m_workspace;
        m_guide = std::make_unique<guide::GuideWindowController>(std::move(context));
    }
    return *m_guide;
}

settings::SettingsWindow& ApplicationWindows::settings() {
    if (!m_settings) {
        // Has to come before the window is constructed on the same engine, and is needed even if
        // the guide itself was never opened.
        guide::prepareGuideEngine(engine());  // the settings show the tools' icons of the guide's views
        m_settings = std::make_unique<settings::SettingsWindow>(
            engine(), settings::SettingsModels{&m_delegate.audioController(), &m_delegate.narrativeService(),
                                               &m_delegate.preferences(), &m_delegate.updater()});
        connect(m_settings.get(), &settings::SettingsWindow::openGuideRequested, this,
                [this](bool connectionOnly, const QString& tool, bool rebuild) {
                    m_delegate.showGuide(
                        {connectionOnly, tool.isEmpty() ? std::nullopt : std::optional(tool.toStdString()), rebuild});
                });
    }
    return *m_settings;
}

// The returned functions capture `this`, so the delegate must not call them once this object is
// gone. They ignore the controllers passed in, because the windows already received the delegate's
// own when they were made.
QuorvinAppDelegate::Windows ApplicationWindows::forDelegate() {
    return {
        .showGuide =
            [this](controller::AudioController&, handoff::BasicNarrativeController&,
                   const QuorvinAppDelegate::GuideRequest& request) {
                guide().open(request.connectionOnly, QString::fromStdString(request.initialTool.value_or("")),
                             request.rebuild);
                qCInfo(platform::logCategory("Lifecycle")) << "guide window shown";
            },
        .closeGuide =
            [this] {
                // Tests the pointer instead of calling `guide()`, which would build a window just
                // to close it.
                if (m_guide) m_guide->close();
            },
        .showSettings =
            [this](controller::AudioController&, AppPreferences&, AppUpdater&, handoff::BasicNarrativeController&) {
                // The first request also makes the window. If showing fails, the reason is logged
                // and the object is kept, so the next request calls `show()` on it again.
                if (settings().show())
                    qCInfo(platform::logCategory("Lifecycle")) << "settings window shown";
                else
                    qCWarning(platform::logCategory("Lifecycle")).noquote()
                        << "the settings window could not be made:" << settings().errorString();
            },
    };
}

void ApplicationWindows::closeAll() {
    // The menu exists from construction on and needs no test, while the settings window may never
    // have been requested; calling `settings()` here would create it during shutdown.
    m_menu->close();
    if (m_settings) m_settings->hide();
}

}  // namespace quorvin::shell
