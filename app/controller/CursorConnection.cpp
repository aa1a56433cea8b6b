/*
 * Keeps the Cursor relay's switch and its event reading in step. A pass runs from the scheduler to
 * a background read and back to the main thread, which applies the result and only then schedules
 * the next pass, so reads of one loop do not overlap. The current loop object doubles as a token:
 * stopping flags and drops it, and late callbacks compare themselves with it before they act.
 * checkCursorRelay has to run first, because the switch and the journal return early without the
 * installer it builds.
 */
#include "app/controller/CursorConnection.h"

#include "app/activity/CursorCompletionMemory.h"
#include "app/activity/EditorEventRelayPolicy.h"
#include "app/language/FailureText.h"
#include "app/language/Localize.h"
#include "app/connections/common/QtDelayedWorkScheduler.h"
#include "app/support/BoundedRead.h"
#include "app/support/JsonNesting.h"

#include <QDateTime>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace quorvin::controller {

using activity::CursorTurnPhase;
using activity::CursorTurnState;
using terminals::AgentConnectionTool;

namespace {

// The failure the installer met, told for the row; what it throws (a file system's or the memory's
// failure) is told the same way, so nothing reaches the event loop of the view that asked.
std::optional<std::string> installerFailure(const connections::EditorEventRelayInstaller& installer, bool enabled,
                                            double nowMilliseconds) {
    try {
        // An empty result means success, so callers test the returned value as a failure.
        const auto error = installer.setEnabled(enabled, nowMilliseconds);
        if (!error) return std::nullopt;
        return language::describeOwnFailure(error->description, error->code, "Cursor");
    } catch (const std::exception& error) {
        return language::describeFailure(error, "Cursor");
    }
}

}  // namespace

// State of one journal run, shared with the background task, which uses the journal and since and
// fills pass. The main thread reads pass only after that task is done. A restart builds a new
// object, so the memory of finished turns starts empty.
struct CursorConnection::Loop {
    Loop(std::filesystem::path events, double since) : journal(std::move(events)), since(since) {}
    connections::CursorEventJournal journal;
    double since;
    activity::CursorCompletionMemory memory;
    bool firstPass = true;
    bool cancelled = false;
    std::shared_ptr<connections::DelayedWorkScheduler::WorkItem> sleep;
    JournalPass pass;
    // The time the read began, kept so that the main-thread half judges the turns by the same
    // clock value as the background half.
    double readAt = 0;
};

CursorConnection::CursorConnection(Dependencies dependencies, ConnectionCallbacks callbacks, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_callbacks(std::move(callbacks)) {
    // Dependencies left empty get their production defaults here. The preferences stay absent if
    // they were not given, and writeRemoved then stores nothing.
    if (!m_deps.makeInstaller) {
        m_deps.makeInstaller = [] { return std::optional(connections::EditorEventRelayInstaller::forCurrentUser()); };
    }
    if (!m_deps.hosts) m_deps.hosts = &connections::runningCursorHosts;
    if (!m_deps.nowMs) m_deps.nowMs = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()); };
    if (!m_deps.scheduler) m_deps.scheduler = std::make_shared<connections::QtDelayedWorkScheduler>(this);
    if (!m_deps.background) m_deps.background = threadPoolRunner(this);
}

CursorConnection::~CursorConnection() { stopJournal(); }

void CursorConnection::setEnabled(bool value) {
    if (m_enabled == value) return;
    m_enabled = value;
    emit cursorIntegrationEnabledChanged();
}

void CursorConnection::setStatus(std::string value) {
    // A pass sets the status every second; returning on an equal value keeps that from signalling
    // each time.
    if (m_status == value) return;
    m_status = std::move(value);
    emit cursorIntegrationStatusChanged();
}

void CursorConnection::setSetupIssue(std::optional<std::string> value) {
    if (m_setupIssue == value) return;
    m_setupIssue = std::move(value);
    emit cursorSetupIssueChanged();
}

void CursorConnection::writeRemoved(bool removed) {
    if (m_deps.preferences) m_deps.preferences->setBool(kRemovedKey, removed);
}

void CursorConnection::recompute() {
    if (m_callbacks.recomputeSoundState) m_callbacks.recomputeSoundState();
}

void CursorConnection::stopJournal() {
    if (!m_loop) return;
    // The background task may still hold the loop after the reset below, so the flag is what tells
    // its completion step to drop the result.
    m_loop->cancelled = true;
    if (m_loop->sleep) m_loop->sleep->cancel();
    m_loop.reset();
}

void CursorConnection::clearActivity() {
    if (m_states.empty() && m_handoffs.empty()) return;
    m_states.clear();
    m_handoffs.clear();
    emit cursorActivityChanged();
}

void CursorConnection::checkCursorRelay() {
    // Without an installer the published state stays as it was.
    m_installer = m_deps.makeInstaller();
    if (!m_installer) return;
    const bool removed = m_deps.standardPreferences.boolValue(kRemovedKey).value_or(false);
    const bool configured = m_installer->isConfigured();
    // The stored removal outranks the hook file. Removed and configured gives off with the
    // unfinished text; not removed and configured gives on; removed and not configured gives a
    // plain off.
    setEnabled(!removed && configured);
    setSetupIssue(std::nullopt);
    if (removed && configured) {
        const std::string text = "移除未完成：接入已停止，请重试清理 Cursor Hook 配置。";
        setSetupIssue(text);
        setStatus(text);
    } else if (!removed && !configured) {
        // Connected once, and the hook file cannot be read now: the row names the file and why,
        // rather than only looking unconnected.
        if (const auto fault = m_installer->unreadableConfiguration()) {
            const std::string text = language::composeText(
                "不可用：%@", {language::describeOwnFailure(fault->description, fault->code, "Cursor")});
            setSetupIssue(text);
            setStatus(text);
        }
    }
    if (m_enabled) startCursorJournal();
}

void CursorConnection::setCursorIntegrationEnabled(bool enabled) {
    if (enabled) {
        // The host search records its own problem for the row, so a failed search returns with the
        // switch, status and journal unchanged.
        if (!m_callbacks.resolveHost || !m_callbacks.resolveHost(AgentConnectionTool::cursor, std::nullopt)) return;
        if (!m_installer) return;
        if (const auto failure = installerFailure(*m_installer, true, m_deps.nowMs())) {
            // A failed install may still leave an earlier relay in place, so the installer is
            // asked what is configured. If it is, the switch stays on and a running journal goes
            // on; otherwise both end.
            setEnabled(m_installer->isConfigured());
            if (!m_enabled) {
                stopJournal();
                clearActivity();
            }
            const std::string text = language::composeText("连接失败：%@", {*failure});
            setSetupIssue(text);
            setStatus(text);
            recompute();
            return;
        }
        // Old proof is dropped before the journal restarts, so that only events read from now on
        // can verify the tool again.
        if (m_callbacks.unverify) m_callbacks.unverify(AgentConnectionTool::cursor);
        writeRemoved(false);
        commonTail(true);
        return;
    }
    if (!m_installer) return;
    // Stored before the cleanup starts. If the cleanup fails or the program ends midway, the next
    // checkCursorRelay finds the relay both removed and configured, keeps the switch off and asks
    // for a retry.
    writeRemoved(true);
    setEnabled(false);
    stopJournal();
    clearActivity();
    if (m_callbacks.unverify) m_callbacks.unverify(AgentConnectionTool::cursor);
    recompute();
    if (const auto failure = installerFailure(*m_installer, false, m_deps.nowMs())) {
        const std::string text = language::composeText("移除未完成：%@", {*failure});
        setSetupIssue(text);
        setStatus(text);
        recompute();
        return;
    }
    commonTail(false);
}

// The end shared by a successful install and removal. The journal is stopped even when it will
// start again, so the new loop takes its since from the control file as it is now, and the sound
// state is recomputed last, from settled values.
void CursorConnection::commonTail(bool enabled) {
    setEnabled(enabled);
    stopJournal();
    clearActivity();
    setStatus(enabled ? kWaitingForTask : kNotConnected);
    setSetupIssue(std::nullopt);
    if (enabled) startCursorJournal();
    recompute();
}

void CursorConnection::startCursorJournal() {
    if (!m_installer) return;
    const auto read = support::readFileBounded((m_installer->support() / "control.json").string(),
                                               {.maximumBytes = connections::EditorEventRelayInstaller::kMaximumControlBytes,
                                                .refuseSymlink = true});
    // This and the next check return before stopJournal, so an unusable control file leaves a loop
    // that is already running in place.
    if (!read.contents) return;
    const auto control = support::parseBoundedJson<nlohmann::json>(*read.contents);
    if (!control.is_object() || !control.contains("since") || !control["since"].is_number()) return;
    stopJournal();
    m_loop = std::make_shared<Loop>(m_installer->support() / "events", control["since"].get<double>());
    scheduleRead(0);
}

void CursorConnection::scheduleRead(double delaySeconds) {
    const auto loop = m_loop;
    // The work item holds the loop weakly, because the loop owns the item through sleep. The loop
    // must be current when this is called.
    loop->sleep = m_deps.scheduler->schedule(delaySeconds, [this, weak = std::weak_ptr(loop)] {
        const auto current = weak.lock();
        if (current && !current->cancelled && current == m_loop) runRead();
    });
}

void CursorConnection::runRead() {
    const auto loop = m_loop;
    const double now = m_deps.nowMs();
    loop->readAt = now;
    // The worker gets copies and the shared loop, not this object, so it touches none of the
    // members the main thread is changing.
    m_deps.background(
        [loop, now, hosts = m_deps.hosts] { loop->pass = journalPassOf(loop->journal.records(loop->since, hosts(), now), now); },
        [this, loop] {
            // The switch may have been flipped during the read; a result belonging to a stopped or
            // replaced loop is dropped.
            if (loop->cancelled || loop != m_loop) return;
            if (!m_enabled) {
                stopJournal();
                return;
            }
            applyJournalPass(loop->pass, loop->readAt);
            // Applying a pass runs callbacks and signals that may stop or replace the loop, hence
            // the second comparison before the next pass is scheduled.
            if (loop == m_loop) scheduleRead(kPassIntervalSeconds);
        });
}

CursorConnection::JournalPass CursorConnection::journalPassOf(const connections::CursorEventJournal::Result& reading,
                                                             double now) {
    // Records are grouped by process so that equal session names in two Cursor processes stay
    // apart: session a of process 4312 becomes cursor:4312:a. Records without a process are left
    // out. The pointers refer into the reading and are used only within this call.
    std::map<std::int32_t, std::vector<const activity::EditorEventRelayRecord*>> byHost;
    for (const auto& record : reading.records) {
        if (record.hostPid) byHost[*record.hostPid].push_back(&record);
    }
    JournalPass pass{{}, reading.healthy};
    for (const auto& [pid, records] : byHost) {
        for (auto state : activity::EditorEventRelayPolicy::turnStates(records, reading.healthy, now)) {
            state.session = "cursor:" + std::to_string(pid) + ":" + state.session;
            pass.states.push_back(std::move(state));
        }
    }
    return pass;
}

void CursorConnection::applyJournalPass(const JournalPass& pass, double now) {
    const auto loop = m_loop;
    if (!loop) return;
    const bool healthy = pass.healthy;
    auto states = pass.states;
    auto handoffs = m_handoffs;
    // The memory belongs to the loop and reports a turn as it finishes, which ties the cue to that
    // moment. A later finished turn of the same session replaces its handoff entry.
    for (const auto& finished : loop->memory.newlyFinishedTurns(states, healthy, now)) {
        handoffs[finished.session] = finished.turn;
        if (m_callbacks.playEventCue) {
            m_callbacks.playEventCue(finished.phase == CursorTurnPhase::failed ? ConnectionCue::error
                                                                               : ConnectionCue::completion);
        }
    }
    // An entry lasts only while its session still shows that very turn as completed or failed. If
    // the entry holds turn t1 and the session moves on to t2, the entry goes.
    std::erase_if(handoffs, [&states](const auto& entry) {
        return std::none_of(states.begin(), states.end(), [&entry](const CursorTurnState& state) {
            return state.session == entry.first && state.turn == entry.second &&
                   (state.phase == CursorTurnPhase::completed || state.phase == CursorTurnPhase::failed);
        });
    });
    // Compared before the moves below, which overwrite the old values and empty the new ones.
    const bool changed = states != m_states || handoffs != m_handoffs;
    m_states = std::move(states);
    m_handoffs = std::move(handoffs);
    if (changed) emit cursorActivityChanged();
    // An empty or unhealthy reading proves nothing, so verification needs at least one turn state
    // from a healthy one.
    if (healthy && !m_states.empty() && m_callbacks.markVerified) {
        m_callbacks.markVerified(AgentConnectionTool::cursor);
    }
    if (!healthy) {
        setStatus("事件记录不可用 · 未推断完成");
    } else if (std::any_of(m_states.begin(), m_states.end(),
                           [](const auto& state) { return state.phase == CursorTurnPhase::working; })) {
        setStatus("Cursor 工作中 · 事件推断");
    } else {
        setStatus(m_states.empty() ? kWaitingForTask : "已收到 Cursor 事件 · 当前无工作任务");
    }
    // A first pass that finds no turns skips the recompute; every later pass does it, changed or
    // not.
    if (!(loop->firstPass && m_states.empty())) recompute();
    loop->firstPass = false;
}

}  // namespace quorvin::controller
