// Qt Quick tests of the settings views against stand-in models, in Chinese; a QML warning fails them.
#include "app/guide/GuideWindowController.h"
#include "app/interface/Texts.h"
#include "app/settings/SettingsWindow.h"

#include <QQmlEngine>
#include <QtQuickTest>

#include "tests/common/QmlWarningGate.h"
#include "tests/common/QtQuickLeakCheck.h"

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() { quorvin::interface::Texts::setLanguageForNewViews(QStringLiteral("zh-Hans")); }
    void qmlEngineAvailable(QQmlEngine* engine) {
        quorvin::testing::failOnQmlWarnings(*engine);
        quorvin::guide::prepareGuideEngine(*engine);
        quorvin::settings::prepareSettingsEngine(*engine);
    }
};

QUORVIN_QUICK_TEST_MAIN_WITH_SETUP(settings_views, Setup)

#include "main.moc"
