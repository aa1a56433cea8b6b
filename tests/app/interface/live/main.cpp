// Qt Quick tests of the menu, the settings rows, the diagnostics page and the guide's connect
// buttons on the real central controller and handoff controller; only what lies below them is
// fake (the controller's harness: a temporary home, fake Codex installer and timeline; the
// coordinator's desk). A QML warning fails the program.
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <filesystem>
#include <memory>

#include "app/guide/GuideWindowController.h"
#include "app/interface/Texts.h"
#include "app/settings/SettingsWindow.h"
#include "tests/app/controller/ControllerHarness.h"
#include "tests/app/handoff/CoordinatorDesk.h"
#include "tests/common/QmlWarningGate.h"
#include "tests/common/QtQuickLeakCheck.h"

namespace {

using quorvin::terminals::AgentConnectionTool;

std::optional<AgentConnectionTool> toolNamed(const QString& raw) {
    return quorvin::terminals::agentConnectionToolFromRaw(raw.toStdString());
}

}  // namespace

// The two controllers the views are given, made afresh for every test function, and the few
// handles a test needs on the fakes below them.
class Live : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* audio READ audio NOTIFY rebuilt)
    Q_PROPERTY(QObject* narrative READ narrative NOTIFY rebuilt)

public:
    ~Live() override { tearDown(); }

    QObject* audio() const { return m_audio.get(); }
    QObject* narrative() const { return m_desk ? m_desk->controller.get() : nullptr; }

    // A new home where Codex CLI, Claude Code and Cursor are found; Codex desktop is not installed.
    Q_INVOKABLE void reset() {
        tearDown();
        m_harness = std::make_unique<quorvin::testing::ControllerHarness>();
        m_harness->hosts[AgentConnectionTool::codexCLI] = "/opt/codex/bin/codex";
        m_harness->hosts[AgentConnectionTool::claudeCLI] = "/opt/claude/bin/claude";
        m_audio = m_harness->live();
        m_desk = std::make_unique<quorvin::handoff::testing::Desk>();
        m_desk->controller->setEnabled(true);
        emit rebuilt();
    }

    // What a tool's first real event does.
    Q_INVOKABLE void markVerified(const QString& tool) {
        if (const auto parsed = toolNamed(tool)) m_audio->markToolVerified(*parsed);
    }
    // Where a tool's host is found from now on; empty: nowhere.
    Q_INVOKABLE void setHost(const QString& tool, const QString& path) {
        const auto parsed = toolNamed(tool);
        if (!parsed) return;
        if (path.isEmpty()) m_harness->hosts.erase(*parsed);
        else m_harness->hosts[*parsed] = path.toStdString();
    }
    // The next Codex installs fail with this text; empty: they succeed.
    Q_INVOKABLE void failCodexInstalls(const QString& why) {
        if (why.isEmpty()) m_harness->codex.installFailure.reset();
        else m_harness->codex.installFailure = why.toStdString();
    }
    Q_INVOKABLE int codexInstalls() const { return static_cast<int>(m_harness->codex.installs.size()); }
    Q_INVOKABLE int codexRemovals() const { return m_harness->codex.removals; }
    // Whether a file exists under the test's home.
    Q_INVOKABLE bool homeHolds(const QString& relative) const {
        return std::filesystem::exists(m_harness->home / relative.toStdString());
    }
    // The sound effect failed, as the external session reports it.
    Q_INVOKABLE void failSound() {
        m_audio->setExternalStatus(quorvin::controller::ExternalAudioConnectionStatus::Phase::failed, "测试：声音连接失败");
    }
    // Lets queued calls and finished off-thread work run.
    Q_INVOKABLE void settle() const { quorvin::testing::ControllerHarness::settle(); }

    // Everything goes, before the application does.
    void tearDown() {
        // The controller first, then what it was given; the coordinator after its desk's answers.
        m_audio.reset();
        m_harness.reset();
        m_desk.reset();
    }

signals:
    void rebuilt();

private:

    std::unique_ptr<quorvin::testing::ControllerHarness> m_harness;
    std::unique_ptr<quorvin::controller::AudioController> m_audio;
    std::unique_ptr<quorvin::handoff::testing::Desk> m_desk;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() { quorvin::interface::Texts::setLanguageForNewViews(QStringLiteral("zh-Hans")); }
    void qmlEngineAvailable(QQmlEngine* engine) {
        quorvin::testing::failOnQmlWarnings(*engine);
        quorvin::guide::prepareGuideEngine(*engine);
        quorvin::settings::prepareSettingsEngine(*engine);
        engine->rootContext()->setContextProperty(QStringLiteral("live"), &m_live);
    }
    void cleanupTestCase() { m_live.tearDown(); }

private:
    Live m_live;
};

QUORVIN_QUICK_TEST_MAIN_WITH_SETUP(interface_live_views, Setup)

#include "main.moc"
