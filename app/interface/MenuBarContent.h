#pragma once
// How a host window gets the menu's content: the shell's menu window (the daily menu), the
// Settings window's diagnostics sheet (diagnostics only) and the guide window (guidance mode) each
// create one MenuBarContentView for the application's two controllers.
//
//   QQmlEngine engine;                       // one per process is enough
//   QQuickWindow window;                     // frameless menu window
//   auto* content = createMenuBarContent(engine, window, {audio, narrative, updater}, {});
//   QObject::connect(content, SIGNAL(openSettingsRequested()), ...);
//
// The window gets the menu's width and follows the content's natural height. The content asks
// its host through signals for what lies outside it: openGuideRequested(bool connectionOnly,
// string initialTool, bool rebuild), openSettingsRequested(), quitRequested(). Before any of them
// it has already hidden its own window.
#include <QString>
#include <optional>

class QObject;
class QQmlEngine;
class QQuickItem;
class QQuickWindow;
class QScreen;

namespace quorvin::interface {

struct MenuBarContentModels {
    QObject* audioController = nullptr;  // AudioController
    QObject* narrative = nullptr;        // BasicNarrativeController
    QObject* updater = nullptr;          // AppUpdater; the menu window only
    // lookUp(owner) / open(owner) of the media owner's application; nullptr: the desktop's own
    // (desktop entries, processes, MPRIS and X windows), owned by the content.
    QObject* mediaApplications = nullptr;
};

struct MenuBarContentOptions {
    bool diagnosticsOnly = false;
    bool guidanceMode = false;
    bool guideConnectionOnly = false;
    QString guideInitialTool;                     // raw tool name, empty for none
    std::optional<double> menuHeightLimit;        // default: from the primary screen
    bool followContentHeight = true;              // resize the window to the content's height
};

// Adds the module's import path and types to an engine; createMenuBarContent calls it.
void prepareInterfaceEngine(QQmlEngine& engine);

// The height limit for a screen's available height (620 without a screen). A host that shows the
// menu on another screen sets the content's "menuHeightLimit" to that screen's limit.
double menuHeightLimitForScreen(const QScreen* screen);

// Creates the content into the window's content item; nullptr (with `error` filled) on failure.
QQuickItem* createMenuBarContent(QQmlEngine& engine, QQuickWindow& window, const MenuBarContentModels& models,
                                 const MenuBarContentOptions& options, QString* error = nullptr);

}  // namespace quorvin::interface
