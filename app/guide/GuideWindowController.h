#pragma once
// The one guide window of the process. It is made on the first request and then kept: closing only
// hides it. A visible full guide asked for again is brought forward with all its state; every other
// request (connection-only, a rebuild, a hidden window) builds fresh content — a new journey, demo,
// player, preview and banner — into the same window, which keeps its place. The window follows the
// guide's stage size keeping its top edge and horizontal centre, floats while the user connects a
// tool with the pin on, and tells the guide when it closes, is minimised or the system sleeps.
//
// How the application delegate uses it:
//
//   GuideWindowContext context;
//   context.engine = &engine;                      // the engine of the menu window
//   context.audio = &audioController;              // AudioController
//   context.narrative = &narrativeController;      // BasicNarrativeController
//   context.live = guideLiveSystem(narrativeController, audioController);
//   context.makeEffects = [] { return makePreviewGuideEffects(); };
//   context.openMain = [] { NativeMenuPresentationController::shared().open(); };
//   context.resetMenuPresentation = [] { NativeMenuPresentationController::shared().reset(); };
//   context.workspace = &workspaceNotifications;   // will-sleep
//   GuideWindowController guide(std::move(context));
//   QObject::connect(menuContent, SIGNAL(openGuideRequested(bool,QString,bool)),
//                    &guide, SLOT(open(bool,QString,bool)));
//   if (firstUse is newUser) guide.openForNewUser();
//   ... at the end: guide.close();
#include "app/guide/ExperiencePlayer.h"
#include "app/guide/GuideAudition.h"
#include "app/guide/GuideEffects.h"
#include "app/guide/GuideWindowPlacement.h"
#include "app/terminals/AgentConnectionTool.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;
class QVariantAnimation;

namespace quorvin::platform {
class WorkspaceNotificationCenter;
}
namespace quorvin::handoff {
class BasicNarrativeController;
}

namespace quorvin::guide {

class GuideContent;
class GuideFlowController;

struct GuideWindowContext {
    QQmlEngine* engine = nullptr;      // the views' engine; the menu's module is added to it
    QObject* audio = nullptr;          // AudioController
    QObject* narrative = nullptr;      // BasicNarrativeController
    GuideLiveSystem live;              // guideLiveSystem(narrative, audio)
    // A private preview controller for each new guide's player; empty: the completion cue reports
    // that it cannot be played.
    std::function<std::unique_ptr<GuideEffects>()> makeEffects;
    // The player's seams for each new guide (tests give a fake engine and scheduler); empty: real.
    std::function<ExperiencePlayerDependencies()> playerDependencies;
    std::function<double()> clock;                          // empty: monotonic uptime
    std::function<bool()> reduceMotion;                     // empty: false
    // The daily menu's presentation, which the shell owns: the guide opens the menu when it ends and
    // cancels a pending opening (and its hint) whenever it shows. Empty: nothing happens.
    std::function<void()> openMain;
    std::function<void()> resetMenuPresentation;
    std::function<std::optional<double>()> visibleScreenHeight;   // empty: the primary screen's
    platform::WorkspaceNotificationCenter* workspace = nullptr;    // its will-sleep stops the demo
};

// Adds the guide's module, the menu's module and the symbol providers to an engine.
void prepareGuideEngine(QQmlEngine& engine);

// The preview hooks of the live system: the handoff controller's experience preview and media pause,
// and the central controller's sound assistance (called by name on `audio`).
GuideLiveSystem guideLiveSystem(handoff::BasicNarrativeController& narrative, QObject& audio);

class GuideWindowController : public QObject {
    Q_OBJECT
public:
    explicit GuideWindowController(GuideWindowContext context, QObject* parent = nullptr);
    ~GuideWindowController() override;

    void show(bool connectionOnly, std::optional<terminals::AgentConnectionTool> initialTool, bool rebuild);

    QQuickWindow* window() const;
    QQuickItem* content() const;
    GuideFlowController* flow() const;
    bool connectionOnly() const { return m_connectionOnly; }
    bool resizing() const;

public slots:
    // The menu's openGuideRequested(connectionOnly, initialTool, rebuild); the tool by raw name.
    void open(bool connectionOnly, const QString& initialTool, bool rebuild);
    // A new user's first start: the full guide.
    void openForNewUser();
    // Application end: the guide stops and the window closes.
    void close();
    void systemWillSleep();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // Fresh content was built into the window (tests wait for it).
    void contentBuilt();

private:
    void buildContent(bool connectionOnly, std::optional<terminals::AgentConnectionTool> initialTool);
    void dropContent();
    void createWindow(bool connectionOnly);
    void applyWindowState();
    void applySize();
    void activate();

    GuideWindowContext m_context;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<GuideContent> m_content;
    QPointer<QQuickItem> m_item;
    bool m_connectionOnly = false;
    GuideWindowSizer m_sizer;
    QPointer<QVariantAnimation> m_resize;
    int m_sleepObserver = 0;
};

}  // namespace quorvin::guide
