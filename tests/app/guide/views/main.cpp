// Qt Quick tests of the guide's views against stand-in models, in Chinese.
#include "app/guide/GuideWindowController.h"
#include "app/interface/Texts.h"

#include <QQmlEngine>
#include <QtQuickTest>

#include "tests/common/QmlWarningGate.h"
#include "tests/common/QtQuickLeakCheck.h"

// Qt Quick Test finds these slots by name, so renaming one would silently skip it.
class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() { quorvin::interface::Texts::setLanguageForNewViews(QStringLiteral("zh-Hans")); }
    void qmlEngineAvailable(QQmlEngine* engine) {
        // The gate comes before the guide's own preparation, so warnings raised on this engine
        // from then on count.
        quorvin::testing::failOnQmlWarnings(*engine);
        quorvin::guide::prepareGuideEngine(*engine);
    }
};

QUORVIN_QUICK_TEST_MAIN_WITH_SETUP(guide_views, Setup)

#include "main.moc"
