/*
 * Loads the menu's QML view into a host window and ties its lifetime and size to that window. The
 * engine is prepared first, since the view needs the module's types, import path and image
 * providers. Models and options go in as initial properties, then the item gets its owner, its
 * media applications object and its place in the scene. Last, the window takes its width and
 * starts following the content's height.
 */
#include "app/interface/MenuBarContent.h"

#include "app/interface/ApplicationIconProvider.h"
#include "app/interface/DesktopMediaApplications.h"
#include "app/interface/MenuGeometry.h"
#include "app/interface/SymbolImageProvider.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <cmath>

// Declared outside the namespace because the definition has global scope; inside it this would
// name a different function.
void qml_register_types_Quorvin_Interface();

namespace quorvin::interface {

void prepareInterfaceEngine(QQmlEngine& engine) {
    // Type registration is process-wide, so the static runs it once however many engines are
    // prepared. Providers and import paths belong to an engine and are checked on each call.
    static const bool registered = [] {
        qml_register_types_Quorvin_Interface();
        return true;
    }();
    (void)registered;
    // The engine takes ownership of the provider. Adding another under the same id would replace
    // the one in use, hence the test.
    if (!engine.imageProvider(QStringLiteral("symbol")))
        engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    if (!engine.imageProvider(QStringLiteral("appicon")))
        engine.addImageProvider(QStringLiteral("appicon"), new ApplicationIconProvider);
    if (!engine.importPathList().contains(QStringLiteral("qrc:/qt/qml")))
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

double menuHeightLimitForScreen(const QScreen* screen) {
    return menuHeightLimit(screen ? std::optional<double>(screen->availableGeometry().height()) : std::nullopt);
}

QQuickItem* createMenuBarContent(QQmlEngine& engine, QQuickWindow& window, const MenuBarContentModels& models,
                                 const MenuBarContentOptions& options, QString* error) {
    prepareInterfaceEngine(engine);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Quorvin/Interface/MenuBarContentView.qml")));
    const QVariantMap properties{
        {"audioController", QVariant::fromValue(models.audioController)},
        {"narrative", QVariant::fromValue(models.narrative)},
        {"updater", QVariant::fromValue(models.updater)},
        {"diagnosticsOnly", options.diagnosticsOnly},
        {"guidanceMode", options.guidanceMode},
        {"guideConnectionOnly", options.guideConnectionOnly},
        {"guideInitialTool", options.guideInitialTool},
        {"menuHeightLimit", options.menuHeightLimit.value_or(menuHeightLimitForScreen(QGuiApplication::primaryScreen()))},
    };
    QObject* object = component.createWithInitialProperties(properties, engine.rootContext());
    auto* item = qobject_cast<QQuickItem*>(object);
    // The object may be null or of a type that isn't an item; deleting covers both, as deleting
    // null does nothing.
    if (!item) {
        if (error) *error = component.errorString();
        delete object;
        return nullptr;
    }
    // Keeps the QML garbage collector from deleting the item. The QObject parent set next destroys
    // it with the window, while setParentItem further down is what makes it visible there.
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    item->setParent(&window);
    // The fallback is a child of the item, so it can be made only once the item exists; a supplied
    // object keeps its own owner.
    QObject* applications = models.mediaApplications ? models.mediaApplications : new DesktopMediaApplications(item);
    item->setProperty("mediaApplications", QVariant::fromValue(applications));
    item->setParentItem(window.contentItem());
    // The diagnostics and guidance hosts keep the width they chose themselves.
    if (!options.diagnosticsOnly && !options.guidanceMode) window.setWidth(static_cast<int>(kMenuWidth));
    if (options.followContentHeight) {
        const auto follow = [item, &window] {
            const double height = item->implicitHeight();
            // Rounded up so that a fraction doesn't clip the last row: 412.3 gives 413. A height
            // of zero leaves the window as it is.
            if (height > 0) window.setHeight(static_cast<int>(std::ceil(height)));
        };
        QObject::connect(item, &QQuickItem::implicitHeightChanged, &window, follow);
        // The signal reports later changes only, so the present height is applied by hand.
        follow();
    }
    return item;
}

}  // namespace quorvin::interface
