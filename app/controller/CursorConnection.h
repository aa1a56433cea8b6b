#pragma once
// The controller's side of the Cursor connection: the relay's start-up check, the switch that
// installs or removes the relay, and the loop that reads the relay's event files once a second
// and turns them into one turn state per Cursor session, cues for finished turns, handoff
// entries, the Cursor status line and the proof that the connection works. Main thread; the
// files are read in the background runner.
#include "app/activity/CursorTurnState.h"
#include "app/connections/common/DelayedWorkScheduler.h"
#include "app/connections/cursor/CursorEventJournal.h"
#include "app/connections/cursor/EditorEventRelayInstaller.h"
#include "app/controller/BackgroundWork.h"
#include "app/controller/ConnectionCallbacks.h"
#include "app/platform/PreferenceStore.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::controller {

class CursorConnection : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool cursorIntegrationEnabled READ cursorIntegrationEnabled NOTIFY cursorIntegrationEnabledChanged)
    Q_PROPERTY(QString cursorIntegrationStatus READ cursorIntegrationStatusText NOTIFY cursorIntegrationStatusChanged)
    Q_PROPERTY(QString cursorSetupIssue READ cursorSetupIssueText NOTIFY cursorSetupIssueChanged)
public:
    static constexpr double kPassIntervalSeconds = 1;
    static constexpr const char* kRemovedKey = "cursorConnectionRemoved";
    static constexpr const char* kNotConnected = "未连接";
    static constexpr const char* kWaitingForTask = "已配置 · 等待新的 Cursor 任务";

    struct Dependencies {
        // Builds the relay installer; nullopt when it cannot be built.
        std::function<std::optional<connections::EditorEventRelayInstaller>()> makeInstaller;
        // The running Cursor processes with their launch times.
        std::function<connections::CursorEventJournal::Hosts()> hosts;
        std::function<double()> nowMs;
        std::optional<platform::PreferenceStore> preferences;  // absent in the preview instance
        platform::PreferenceStore standardPreferences = platform::PreferenceStore();
        std::shared_ptr<connections::DelayedWorkScheduler> scheduler;
        BackgroundRunner background;
    };

    CursorConnection(Dependencies dependencies, ConnectionCallbacks callbacks, QObject* parent = nullptr);
    ~CursorConnection() override;

    void checkCursorRelay();
    void setCursorIntegrationEnabled(bool enabled);
    void startCursorJournal();
    // What a pass derives from the journal's answer alone: one turn state per Cursor session, under
    // its session key. Pure, so the loop works it out in the background right after the read.
    struct JournalPass {
        std::vector<activity::CursorTurnState> states;
        bool healthy = true;
    };
    static JournalPass journalPassOf(const connections::CursorEventJournal::Result& reading, double now);
    // The main-thread part of a pass: cues, handoff entries, verification, status.
    void applyJournalPass(const JournalPass& pass, double now);

    bool cursorIntegrationEnabled() const { return m_enabled; }
    const std::string& cursorIntegrationStatus() const { return m_status; }
    const std::optional<std::string>& cursorSetupIssue() const { return m_setupIssue; }
    const std::vector<activity::CursorTurnState>& cursorStates() const { return m_states; }
    const std::map<std::string, std::string>& cursorHandoffs() const { return m_handoffs; }
    bool journalRunning() const { return m_loop != nullptr; }
    bool hasInstaller() const { return m_installer.has_value(); }

    QString cursorIntegrationStatusText() const { return QString::fromStdString(m_status); }
    QString cursorSetupIssueText() const { return QString::fromStdString(m_setupIssue.value_or("")); }

signals:
    void cursorIntegrationEnabledChanged();
    void cursorIntegrationStatusChanged();
    void cursorSetupIssueChanged();
    // The turn states or the handoff entries changed.
    void cursorActivityChanged();

private:
    struct Loop;

    void setEnabled(bool value);
    void setStatus(std::string value);
    void setSetupIssue(std::optional<std::string> value);
    void stopJournal();
    void clearActivity();
    void commonTail(bool enabled);
    void scheduleRead(double delaySeconds);
    void runRead();
    void writeRemoved(bool removed);
    void recompute();

    Dependencies m_deps;
    ConnectionCallbacks m_callbacks;
    std::optional<connections::EditorEventRelayInstaller> m_installer;

    bool m_enabled = false;
    std::string m_status = kNotConnected;
    std::optional<std::string> m_setupIssue;
    std::vector<activity::CursorTurnState> m_states;
    std::map<std::string, std::string> m_handoffs;
    std::shared_ptr<Loop> m_loop;
};

}  // namespace quorvin::controller
