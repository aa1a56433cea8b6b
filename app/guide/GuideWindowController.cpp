/*
 * Keeps one window and swaps the guide's content inside it. A call to show either activates the
 * window as it stands or drops the old content, builds a new GuideContent with its view, and then
 * activates. From then on the flow drives the window: its journey signal leads to applySize and
 * its floating signal to applyWindowState, while closing, minimising and system sleep are passed
 * back to the flow. The view reads the flow, so the view must go first whenever content is
 * dropped. Callbacks handed out hold weak pointers, because they may run after their target is
 * gone.
 */
#include "app/guide/GuideWindowController.h"

#include "app/guide/GuideContent.h"
#include "app/guide/GuideFlowController.h"
#include "app/guide/GuideSymbolProvider.h"
#include "app/handoff/BasicNarrativeController.h"
#include "app/handoff/banner/HandoffBannerModel.h"
#include "app/interface/MenuBarContent.h"
#include "app/interface/Texts.h"
#include "app/interface/ViewAppearance.h"
#include "app/language/Localize.h"
#include "app/platform/Bundle.h"
#include "app/platform/DesktopAppearance.h"
#include "app/platform/WorkspaceNotifications.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QVariantAnimation>
#include <qcoro/qcorotask.h>

#include <cmath>

// Generated by Qt's QML module tooling. It has to be declared outside the namespace, or the call
// below would refer to a different function.
void qml_register_types_Quorvin_Guide();

namespace quorvin::guide {

namespace {

constexpr int kResizeMilliseconds = 200;

QString text(std::string_view raw) { return QString::fromUtf8(raw.data(), int(raw.size())); }

// The pages are laid out for the size their stage gives, so the window manager may neither resize
// nor maximise the window: its least and greatest size are that size. Only the guide itself
// changes it, from stage to stage; the limits move first so the new size is within them.
void fixSize(QWindow& window, QSize size) {
    // Growing from width 400 to 600, the minimum stays 400, the maximum rises to 600, then the
    // minimum follows. Shrinking from 600 to 400, the minimum drops to 400 first; otherwise the
    // new maximum would fall below it.
    window.setMinimumSize(size.boundedTo(window.minimumSize()));
    window.setMaximumSize(size);
    window.setMinimumSize(size);
}

// The limits still hold the previous size, so they have to change before the geometry is set.
void setFixedGeometry(QWindow& window, const QRect& frame) {
    fixSize(window, frame.size());
    window.setGeometry(frame);
}

// The parameters are taken by value so that they live in the coroutine while it is suspended. If
// the narrative is already gone there is nothing to wait for, and the callback runs at once so its
// caller is not left waiting.
QCoro::Task<> pauseThen(QPointer<handoff::BasicNarrativeController> narrative, std::function<void()> paused) {
    if (narrative) co_await narrative->pauseMediaForExperiencePreview();
    if (paused) paused();
}

}  // namespace

// May be called again for the same engine, as buildContent does for each new guide. Types are
// registered once per process, image providers once per engine.
void prepareGuideEngine(QQmlEngine& engine) {
    static const bool registered = [] {
        qml_register_types_Quorvin_Guide();
        return true;
    }();
    (void)registered;
    interface::prepareInterfaceEngine(engine);
    // The engine takes ownership of the provider. The check keeps a rebuild from replacing the one
    // already in use.
    if (!engine.imageProvider(QStringLiteral("guidesymbol")))
        engine.addImageProvider(QStringLiteral("guidesymbol"), new GuideSymbolProvider);
}

// The returned functions may outlive both objects. Once a target is gone, the queries answer false
// and the setters do nothing.
GuideLiveSystem guideLiveSystem(handoff::BasicNarrativeController& narrative, QObject& audio) {
    QPointer<handoff::BasicNarrativeController> n(&narrative);
    QPointer<QObject> a(&audio);
    GuideLiveSystem live;
    live.setExperiencePreviewActive = [n](bool active) {
        if (n) n->setExperiencePreviewActive(active);
    };
    // The task is not kept: a QCoro task starts at once and runs on without its handle, and the
    // callback reports its end.
    live.pauseMediaForExperiencePreview = [n](std::function<void()> paused) { pauseThen(n, std::move(paused)); };
    live.experiencePreviewActive = [n] { return n && n->experiencePreviewActive(); };
    live.narrativeEnabled = [n] { return n && n->enabled(); };
    live.setAssistanceEnabled = [a](bool enabled) {
        // Audio is known here only as a QObject, so the method is found by name at run time. A
        // renamed method or a changed argument type would still compile, but the call would not
        // happen.
        if (a) QMetaObject::invokeMethod(a.data(), "setAssistanceEnabled", Q_ARG(bool, enabled));
    };
    return live;
}

GuideWindowController::GuideWindowController(GuideWindowContext context, QObject* parent)
    : QObject(parent), m_context(std::move(context)) {
    // Reduced motion is one of the desktop's settings; the open guide follows it as it changes.
    connect(&platform::DesktopAppearance::shared(), &platform::DesktopAppearance::changed, this, [this] {
        // With no content there is nothing to tell; the next buildContent reads the setting
        // itself.
        if (m_content) m_content->setReduceMotion(m_context.reduceMotion && m_context.reduceMotion());
    });
    // The workspace is held as a plain pointer and used again in the destructor, so it must
    // outlive this controller. An observer id of 0 means none was registered.
    if (m_context.workspace) {
        QPointer<GuideWindowController> self(this);
        m_sleepObserver = m_context.workspace->addObserver(platform::WorkspaceNotification::willSleep,
                                                           [self](platform::WorkspaceNotification) {
                                                               if (self) self->systemWillSleep();
                                                           });
    }
}

// The order matters: no more sleep calls, no animation writing to the window, then the content
// while its window still exists, and the window last. Resetting it here lets it go while this
// object, its event filter, is still whole.
GuideWindowController::~GuideWindowController() {
    if (m_context.workspace && m_sleepObserver != 0) m_context.workspace->removeObserver(m_sleepObserver);
    if (m_resize) m_resize->stop();
    dropContent();
    m_window.reset();
}

QQuickWindow* GuideWindowController::window() const { return m_window.get(); }
QQuickItem* GuideWindowController::content() const { return m_item.data(); }
// Null whenever no content is built, so each use inside this class tests it first.
GuideFlowController* GuideWindowController::flow() const { return m_content ? &m_content->flow() : nullptr; }
// A finished animation deletes itself and clears the pointer, which then reads as not resizing.
bool GuideWindowController::resizing() const { return m_resize && m_resize->state() == QAbstractAnimation::Running; }

void GuideWindowController::open(bool connectionOnly, const QString& initialTool, bool rebuild) {
    show(connectionOnly, terminals::agentConnectionToolFromRaw(initialTool.toStdString()), rebuild);
}

void GuideWindowController::openForNewUser() { show(false, std::nullopt, false); }

void GuideWindowController::show(bool connectionOnly, std::optional<terminals::AgentConnectionTool> initialTool,
                                 bool rebuild) {
    // A pending opening of the menu and its hint give way to the guide.
    if (m_context.resetMenuPresentation) m_context.resetMenuPresentation();

    // Taken before anything changes, so that guideShowStep compares the request with the mode the
    // window was last built for.
    const GuideWindowState state{m_window != nullptr, m_window && m_window->isVisible(), m_connectionOnly};
    if (guideShowStep(state, connectionOnly, rebuild) == GuideShowStep::bringForward) {
        activate();
        return;
    }
    // Must be read before createWindow, since the centring further down depends on it.
    const bool isNew = !m_window;
    if (isNew) createWindow(connectionOnly);
    m_window->setTitle(interface::Texts().localize(text(guideWindowTitle(connectionOnly))));
    buildContent(connectionOnly, initialTool);
    if (isNew) {
        // Centring comes after buildContent, when the window has its stage size. In an area 1920
        // wide starting at 0 the centre is 959, so a window 800 wide goes to 559. A window that
        // already existed skips this and keeps its place.
        if (const QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            m_window->setPosition(area.center().x() - m_window->width() / 2, area.center().y() - m_window->height() / 2);
        }
    }
    m_connectionOnly = connectionOnly;
    activate();
}

void GuideWindowController::createWindow(bool connectionOnly) {
    m_window = std::make_unique<QQuickWindow>();
    m_window->setFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    // The views' background before the content draws; the content keeps it in step with the desktop.
    m_window->setColor(interface::viewColor("background", platform::DesktopAppearance::shared().appearance()));
    // A starting size for the mode's first stage; applySize takes over once there is a flow to
    // ask.
    const GuideSize size = guideWindowSize(connectionOnly ? OnboardingJourney::Stage::connection
                                                          : OnboardingJourney::Stage::experience);
    fixSize(*m_window, QSize(int(size.width), int(size.height)));
    m_window->resize(int(size.width), int(size.height));
    // Closing only hides the window; the guide stops its demo and fades its preview out.
    m_window->installEventFilter(this);
    connect(m_window.get(), &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
        // Only the change to minimised is passed on; restoring the window does not restart
        // anything.
        if (state == Qt::WindowMinimized)
            if (auto* f = flow()) f->windowMiniaturised();
    });
}

// The event is only observed: the base class returns false, so the close goes ahead. The content
// stays built behind the hidden window until the next build or the destructor.
bool GuideWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window.get() && event->type() == QEvent::Close)
        if (auto* f = flow()) f->stopExperience();
    return QObject::eventFilter(watched, event);
}

// Also runs without an engine: the flow is then built, sized and started with no view.
void GuideWindowController::buildContent(bool connectionOnly, std::optional<terminals::AgentConnectionTool> initialTool) {
    dropContent();
    m_sizer.windowChanged();

    GuideContentSetup setup;
    setup.live = m_context.live;
    if (m_context.makeEffects) setup.effects = m_context.makeEffects();
    if (m_context.playerDependencies) setup.player = m_context.playerDependencies();
    setup.clock = m_context.clock;
    // A snapshot for the new content; later changes reach it through the connection made in the
    // constructor.
    setup.reduceMotion = m_context.reduceMotion && m_context.reduceMotion();
    setup.connectionOnly = connectionOnly;
    setup.initialTool = initialTool;
    // The banner speaks the language the views were made in.
    const std::string viewLanguage = interface::Texts().language().toStdString();
    setup.translate = [viewLanguage](std::string_view source) {
        return language::localize(source, viewLanguage, platform::Bundle::main());
    };
    QPointer<QObject> audio(m_context.audio);
    setup.recordFirstUseCompleted = [audio] {
        if (audio) QMetaObject::invokeMethod(audio.data(), "setFirstUseDisposition", Q_ARG(QString, QStringLiteral("completed")));
    };
    QPointer<GuideWindowController> self(this);
    // Goes through the window's own close, so the event filter stops the demo just as it does when
    // the user closes the window.
    setup.closeWindow = [self] {
        if (self && self->m_window) self->m_window->close();
    };
    setup.openMain = m_context.openMain;
    m_content = std::make_unique<GuideContent>(std::move(setup));
    auto& flow = m_content->flow();
    // Made anew for each flow; Qt removes a connection when its sender is destroyed.
    connect(&flow, &GuideFlowController::journeyChanged, this, &GuideWindowController::applySize);
    connect(&flow, &GuideFlowController::floatingChanged, this, &GuideWindowController::applyWindowState);

    if (m_context.engine) {
        prepareGuideEngine(*m_context.engine);
        interface::MenuBarContentOptions options;
        options.guidanceMode = true;
        options.guideConnectionOnly = connectionOnly;
        options.guideInitialTool = initialTool ? text(terminals::toRaw(*initialTool)) : QString();
        options.followContentHeight = false;
        // The caller's function wins, even if it returns no height; otherwise the primary screen
        // is asked, and with no screen the limit is worked out from an unset height.
        const auto screenHeight = m_context.visibleScreenHeight
                                      ? m_context.visibleScreenHeight()
                                      : (QGuiApplication::primaryScreen()
                                             ? std::optional<double>(QGuiApplication::primaryScreen()->availableGeometry().height())
                                             : std::nullopt);
        options.menuHeightLimit = guideContentHeightLimit(screenHeight);
        QString error;
        m_item = interface::createMenuBarContent(*m_context.engine, *m_window, {m_context.audio, m_context.narrative, nullptr},
                                                 options, &error);
        // A view that fails to load is only logged. The flow still starts and contentBuilt is
        // still emitted, so that signal does not prove there is an item.
        if (!m_item) {
            qWarning("guide content: %s", qPrintable(error));
        } else {
            // A component from the resources loads synchronously, so its readiness can be tested
            // on the next line.
            QQmlComponent hostComponent(m_context.engine, QUrl(QStringLiteral("qrc:/qt/qml/Quorvin/Guide/GuideHost.qml")));
            QObject* host = !hostComponent.isReady() ? nullptr : hostComponent.createWithInitialProperties(
                {{"flow", QVariant::fromValue(static_cast<QObject*>(&flow))},
                 {"bannerModel", QVariant::fromValue(static_cast<QObject*>(&m_content->bannerModel()))},
                 {"menu", QVariant::fromValue(static_cast<QObject*>(m_item.data()))}},
                m_context.engine->rootContext());
            if (!host) {
                qWarning("guide view: %s", qPrintable(hostComponent.errorString()));
            } else {
                // The created host belongs to the caller. Parenting it to the item makes it go
                // with the view in dropContent, before the flow it was given.
                host->setParent(m_item);
                m_item->setProperty("guideComponent", host->property("view"));
            }
        }
    }
    // The signals report only later changes, so the new flow's floating state and size are applied
    // once by hand.
    applyWindowState();
    applySize();
    flow.contentShown();
    emit contentBuilt();
}

// Does nothing when no content is built, so the first build and the destructor can call it freely.
// The flow hears contentHidden while it and its view are both alive.
void GuideWindowController::dropContent() {
    if (m_content) m_content->flow().contentHidden();
    if (m_item) {
        // The view goes first: its bindings read the flow until the end.
        m_item->setVisible(false);
        m_item->setParentItem(nullptr);
        // Deleted at once rather than with deleteLater, because the flow is destroyed right after.
        // The guarded pointer clears itself.
        delete m_item.data();
    }
    m_content.reset();
}

void GuideWindowController::applyWindowState() {
    if (!m_window || !m_content) return;
    const bool floating = m_content->flow().floating();
    // The flag is touched only when it differs, so a repeated signal leaves the window alone.
    if (m_window->flags().testFlag(Qt::WindowStaysOnTopHint) != floating) m_window->setFlag(Qt::WindowStaysOnTopHint, floating);
}

void GuideWindowController::applySize() {
    if (!m_window || !m_content) return;
    const GuideRect current{double(m_window->x()), double(m_window->y()), double(m_window->width()), double(m_window->height())};
    const bool reduceMotion = m_context.reduceMotion && m_context.reduceMotion();
    // The sizer gets the window's present frame, which during a running animation is an
    // intermediate one. An empty answer means nothing is to change, and a running animation then
    // carries on.
    const auto resize = m_sizer.apply(m_content->flow().windowSize(), current, m_window->isVisible(), reduceMotion);
    if (!resize) return;
    // Positions are rounded and sizes cut: x 100.5 becomes 101, width 640.9 becomes 640.
    // createWindow cuts the stage size in the same way, so the two agree.
    const QRect target(int(std::lround(resize->frame.x)), int(std::lround(resize->frame.y)), int(resize->frame.width),
                       int(resize->frame.height));
    // Two animations must not set the geometry in turn, so the earlier one ends where it is.
    if (m_resize) m_resize->stop();
    if (!resize->animated) {
        setFixedGeometry(*m_window, target);
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(kResizeMilliseconds);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // Starting from the actual geometry lets a resize that replaces another continue without a
    // jump. Each step also moves the size limits, because the window is fixed at every size on the
    // way.
    animation->setStartValue(m_window->geometry());
    animation->setEndValue(target);
    QPointer<QQuickWindow> window(m_window.get());
    connect(animation, &QVariantAnimation::valueChanged, this, [window](const QVariant& value) {
        if (window) setFixedGeometry(*window, value.toRect());
    });
    m_resize = animation;
    // The animation deletes itself when it ends or is stopped, which is why m_resize is a guarded
    // pointer.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Activation is a request that the window manager may decline; raising the window is asked for
// separately.
void GuideWindowController::activate() {
    if (!m_window) return;
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

// Stops the demo directly, without depending on a close event. That event can reach the event
// filter as well, so stopExperience has to bear being called twice.
void GuideWindowController::close() {
    if (auto* f = flow()) f->stopExperience();
    if (m_window) m_window->close();
}

// Called by the will-sleep observer set up in the constructor; without content it does nothing.
void GuideWindowController::systemWillSleep() {
    if (auto* f = flow()) f->systemWillSleep();
}

}  // namespace quorvin::guide
