/*
 * Loads the settings view from QML on the first show and keeps it, with its window, for later
 * ones. The view is created with its models before any window is made, so a failed first load
 * leaves only an error text and the next show tries again. The view is owned here, apart from the
 * window it is drawn in, and the two must be destroyed in that order.
 */
#include "app/settings/SettingsWindow.h"

#include "app/interface/MenuBarContent.h"
#include "app/interface/ViewAppearance.h"

#include <QColor>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

// The QML module's registration function has global scope, so it is declared outside the
// namespace.
void qml_register_types_Quorvin_Settings();

namespace quorvin::settings {
namespace {

bool knownPage(const QString& page) {
    return page == QLatin1String("general") || page == QLatin1String("tools") || page == QLatin1String("about");
}

}  // namespace

void prepareSettingsEngine(QQmlEngine& engine) {
    // The static runs the registration once per process, while the interface step below is
    // repeated for each engine.
    static const bool registered = [] {
        qml_register_types_Quorvin_Settings();
        return true;
    }();
    (void)registered;
    interface::prepareInterfaceEngine(engine);
}

SettingsWindow::SettingsWindow(QQmlEngine& engine, SettingsModels models, QObject* parent)
    : QObject(parent), m_engine(engine), m_models(models) {}

SettingsWindow::~SettingsWindow() {
    delete m_view.data();  // before the window whose content item holds it
}

// The QPointer clears itself if the view is destroyed. This then gives null although m_window
// remains, and the next create() puts a new view into it.
QQuickWindow* SettingsWindow::window() const { return m_view ? m_window.get() : nullptr; }

bool SettingsWindow::create() {
    if (m_view) return true;
    prepareSettingsEngine(m_engine);
    QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Quorvin/Settings/SettingsView.qml")));
    if (!component.isReady()) {  // creating from a component that failed to load crashes
        m_error = component.errorString();
        return false;
    }
    const QVariantMap properties{
        {"audio", QVariant::fromValue(m_models.audioController)},
        {"narrative", QVariant::fromValue(m_models.narrative)},
        {"preferences", QVariant::fromValue(m_models.preferences)},
        {"updater", QVariant::fromValue(m_models.updater)},
    };
    // Initial properties are set before the object is completed, so the view's first bindings
    // already see the models.
    QObject* object = component.createWithInitialProperties(properties, m_engine.rootContext());
    auto* item = qobject_cast<QQuickItem*>(object);
    // Covers a failed creation, where object is null and delete does nothing, and a root that is
    // not an item.
    if (!item) {
        m_error = component.errorString();
        delete object;
        return false;
    }
    // Keeps the QML engine's garbage collector from deleting an item the destructor deletes.
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    if (!m_window) {
        m_window = std::make_unique<QQuickWindow>();
        m_window->setTitle(QStringLiteral("Quorvin"));
        // The views' background before the content draws; the content keeps it in step with the desktop.
        m_window->setColor(interface::viewColor("background", platform::DesktopAppearance::shared().appearance()));
        // A fixed size: the pages are laid out for it and scroll within it.
        m_window->setMinimumSize(QSize(kWidth, kHeight));
        m_window->setMaximumSize(QSize(kWidth, kHeight));
        m_window->resize(kWidth, kHeight);
    }
    // A parent item places the view in the scene but does not own it.
    item->setParentItem(m_window->contentItem());
    m_view = item;
    m_error.clear();
    // Connected by name because the signal is declared in QML and has no C++ member to point at;
    // the signature must match the view's.
    QObject::connect(item, SIGNAL(openGuideRequested(bool, QString, bool)), this,
                     SIGNAL(openGuideRequested(bool, QString, bool)));
    return true;
}

bool SettingsWindow::show(const QString& page) {
    if (!create()) return false;
    // Set before the window is shown, so it opens on the requested page.
    if (knownPage(page)) m_view->setProperty("selection", page);
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
    return true;
}

void SettingsWindow::hide() {
    if (m_window) m_window->hide();
}

}  // namespace quorvin::settings
