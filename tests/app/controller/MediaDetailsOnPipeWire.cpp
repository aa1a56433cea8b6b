// The media and sound details as a user reads them after a real take-over: the controller takes mpv
// over on a private headless PipeWire, and the real view shows its source, status and connection
// records, in each language. Nothing is cut or clipped, and in English nothing holds Chinese. The
// program runs in English (ctest sets the language), as the records are written in the interface's
// language when they happen.
#include "tests/app/controller/SoundStage.h"

#include "app/interface/MenuBarContent.h"
#include "app/interface/Texts.h"
#include "app/language/InterfaceLanguage.h"
#include "tests/app/interface/ScreenshotLayout.h"
#include "tests/common/EnglishTables.h"
#include "tests/common/QuickViewSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>

namespace quorvin::testing {
namespace {

using controller::AudioController;
namespace screenshots = interface::screenshots;

const QString kOutput = QString::fromStdString((buildRoot() / "screenshots/interface/").string());

// The details as the diagnostics page shows them, every record disclosed.
std::unique_ptr<QQuickItem> showDetails(QQmlEngine& engine, QQuickWindow& window, AudioController& controller) {
    QQmlComponent component(&engine);
    component.setData(R"qml(
        import QtQuick
        import Quorvin.Interface
        MediaDetails { width: 420; diagnosticsOnly: true }
    )qml",
                      QUrl());
    std::unique_ptr<QQuickItem> details(
        qobject_cast<QQuickItem*>(component.createWithInitialProperties({{"audioController", QVariant::fromValue<QObject*>(&controller)}})));
    if (!details) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    details->setParentItem(window.contentItem());
    details->setPosition({10, 10});
    for (auto* child : details->findChildren<QQuickItem*>())
        if (child->metaObject()->indexOfProperty("expanded") >= 0) child->setProperty("expanded", true);
    window.resize(440, 400);
    return details;
}

TEST(MediaDetailsOnPipeWire, afterARealTakeOverEveryTextFitsAndEnglishHoldsNoChinese) {
    ASSERT_EQ(language::interfaceLanguage(), "en") << "run with LANGUAGE=en, as ctest does";
    SoundStage stage;
    ASSERT_EQ(stage.graph.failure(), "");
    const pid_t mpv = stage.graph.spawn({"mpv", "--no-video", "--no-config", "--ao=pipewire", "--loop-file=inf",
                                         stage.graph.writeTone(440, 0.5, 30)},
                                        "mpv.log");
    ASSERT_GT(mpv, 0);
    ASSERT_TRUE(stage.followMpv(mpv));
    auto dependencies = stage.soundDependencies();
    dependencies.readAudioBinding = AudioController::Dependencies::production().readAudioBinding;
    AudioController controller(true, false, true, std::move(dependencies));
    controller.setAssistanceEnabled(true);
    ASSERT_TRUE(settleUntil([&] { return controller.externalSource() && controller.hasVerifiedExternalAudio(); }, 20))
        << controller.automaticSourceStatus().toStdString() << " · " << stage.logText();
    ASSERT_FALSE(controller.externalDiagnostics().isEmpty());

    // The binding check's result carries the session's measurements from before and after the read;
    // the session publishes its first one after a supervision pass, so check until one is there.
    std::string bindingCheck;
    const auto measured = [&bindingCheck] {
        const auto before = bindingCheck.find("measurementBefore:\n");
        return before != std::string::npos && bindingCheck.compare(before + 19, 1, "\n") != 0;
    };
    ASSERT_TRUE(settleUntil([&] {
        if (controller.audioBindingCheckInProgress()) return false;
        bindingCheck = controller.audioBindingCheckResult().toStdString();
        if (measured()) return true;
        controller.runAudioBindingCheck();
        return false;
    }, 15)) << bindingCheck;
    EXPECT_NE(bindingCheck.find("measurementAfter:"), std::string::npos) << bindingCheck;
    EXPECT_FALSE(hasChinese(bindingCheck)) << bindingCheck;

    QDir().mkpath(kOutput);
    std::vector<std::string> faults;
    for (const auto& rendering : screenshots::kRenderings) {
        const QString language = QString::fromLatin1(rendering.language);
        interface::Texts::setLanguageForNewViews(language);
        const screenshots::RenderedAppearance appearance(rendering.dark);
        QQmlEngine engine;
        interface::prepareInterfaceEngine(engine);
        QQuickWindow window;
        const auto details = showDetails(engine, window, controller);
        ASSERT_TRUE(details);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(50);
        window.resize(440, int(details->height()) + 20);  // the disclosed records, laid out
        QTest::qWait(50);
        ASSERT_TRUE(window.grabWindow().save(kOutput + QStringLiteral("media-details-taken-over-%1.png")
                                                           .arg(QString::fromStdString(rendering.suffix()))));
        const std::string where = "media details/" + rendering.suffix();
        screenshots::checkLayout(window.contentItem(), QRectF(0, 0, window.width(), window.height()), where, faults);
        if (language == QLatin1String("en")) screenshots::checkEnglish(window.contentItem(), where, faults);
    }
    interface::Texts::setLanguageForNewViews({});
    for (const auto& fault : faults) ADD_FAILURE() << fault;

    controller.setAssistanceEnabled(false);
    EXPECT_TRUE(settleUntil([&] { return !controller.externalSource().has_value(); }, 10));
    HeadlessPipeWire::stop(mpv);
}

}  // namespace
}  // namespace quorvin::testing
