// The Codex desktop connection's journal intake: every 2 seconds the plugin's event files are read
// and a pass over them is worked out in the background (the filter of the real desktop client, the
// policies, the per-session agents, the cue memories); the main thread then publishes the result
// and agents, verifies the connection and sounds the cues. Connection management lives in
// DesktopConnection.cpp.
#include "app/controller/DesktopConnection.h"

#include "app/activity/DesktopExperimentJournal.h"
#include "app/activity/DesktopExperimentPolicy.h"
#include "app/connections/codex-desktop/DesktopConnectionPreflight.h"
#include "app/controller/SoundDecision.h"
#include "app/language/Localize.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string_view>
#include <utility>

namespace quorvin::controller {

using activity::DesktopExperimentEvent;
using terminals::AgentConnectionTool;

namespace {

constexpr const char* kDesktopApplicationID = "com.openai.codex";
constexpr const char* kAgentLabelFormat = "Codex 桌面 …%@";

}  // namespace

// One run of the journal loop, shared between the main thread and the background lambda. The
// background part keeps its own reference, so the journal and memories outlive a stop or restart
// during a read. Each start creates a new one, with empty memories and `firstPass` set again.
struct DesktopConnection::JournalLoop {
    explicit JournalLoop(std::string root, std::function<bool(std::int32_t)> hostIsAlive)
        : journal(std::move(root), std::move(hostIsAlive)) {}
    activity::DesktopExperimentJournal journal;
    CueMemories memories;  // used by the background part of each pass, one pass at a time
    std::set<std::string> previousWaiting;
    bool firstPass = true;
    // Set and checked in the main-thread steps only; a background read already running finishes,
    // and its outcome is then dropped.
    bool cancelled = false;
    std::shared_ptr<connections::DelayedWorkScheduler::WorkItem> sleep;
    // Filled in the background, used by the main-thread part that follows: the pass over the events
    // read and, while the connection waits for the client's relaunch, that client's launch time.
    JournalPass pass;
    // A copy of `m_awaitingRelaunchAt` taken before the read, so the background part touches no
    // member of the connection.
    std::optional<std::string> relaunchClient;
    std::uint64_t relaunchLookup = 0;
    std::optional<double> clientLaunch;
};

bool DesktopConnection::desktopHostIsAlive(std::int32_t pid) {
    if (pid <= 0) return true;
    // Signal 0 delivers nothing and only tests for the process. A refusal such as EPERM still
    // means it exists, so only ESRCH counts as gone. `errno` is read only when the call failed.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

void DesktopConnection::stopJournal() {
    if (!m_journal) return;
    // The flag is set before the pointer is dropped, because a timer callback or a read in flight
    // can still hold the loop and looks at the flag when it returns.
    m_journal->cancelled = true;
    if (m_journal->sleep) m_journal->sleep->cancel();
    m_journal.reset();
}

void DesktopConnection::startDesktopJournal() {
    stopJournal();
    if (!m_experimentEnabled) return;
    m_journal = std::make_shared<JournalLoop>(m_deps.installer.validationDirectory().string(), m_deps.hostIsAlive);
    scheduleJournalPass(0);
}

void DesktopConnection::scheduleJournalPass(double delaySeconds) {
    const auto loop = m_journal;
    if (!loop) return;
    // The callback holds the loop weakly, so a pending timer does not keep a stopped loop alive.
    // It then checks that the loop is still the current one, since a restart may have replaced it.
    loop->sleep = m_deps.scheduler->schedule(delaySeconds, [this, weak = std::weak_ptr(loop)] {
        const auto current = weak.lock();
        if (current && !current->cancelled && current == m_journal) runJournalRead();
    });
}

DesktopConnection::PassContext DesktopConnection::passContext(double now) const {
    // Everything is copied here on the calling thread; the pass then works from a fixed snapshot
    // even if the switch-on or verification time changes meanwhile.
    return {now, m_experimentSince, m_verificationSince, m_deps.desktopClientLaunch};
}

// Needs a current loop, which the timer callback has checked. The next read is scheduled only when
// this one has come back, so passes of one loop never overlap and its journal and memories need no
// lock.
void DesktopConnection::runJournalRead() {
    const auto loop = m_journal;
    loop->relaunchClient = m_awaitingRelaunchAt;
    if (loop->relaunchClient) loop->relaunchLookup = ++m_relaunchLookups;
    m_deps.background(
        [loop, context = passContext(m_deps.nowMs()), find = m_deps.hostLaunchDate] {
            const auto reading = loop->journal.refresh(context.now);
            loop->clientLaunch = loop->relaunchClient && find ? find(*loop->relaunchClient) : std::nullopt;
            loop->pass = journalPassOf(reading.events, reading.healthy, context, loop->memories);
        },
        [this, loop] {
            // A stopped or replaced loop ends here: nothing is published and no further pass is
            // scheduled for it.
            if (loop->cancelled || loop != m_journal) return;
            if (m_experimentEnabled) {
                // The pass starts from the client's launch as read with the events.
                if (loop->relaunchClient)
                    applyClientLaunch(*loop->relaunchClient, loop->relaunchLookup, loop->clientLaunch);
                // Comes after the launch is applied, because verification below depends on
                // `m_pluginReload` and may clear the awaited client.
                applyJournalPass(std::move(loop->pass));
            }
            // The interval counts from the end of a pass: if reading and working out take 0.5 s,
            // reads start about 2.5 s apart.
            scheduleJournalPass(kJournalIntervalSeconds);
        });
}

bool DesktopConnection::isDesktopClientEvent(const DesktopExperimentEvent& event, const PassContext& context,
                                             std::set<std::int32_t>& liveHosts, HostLaunches& launches) {
    if (event.observedAt < context.experimentSince) return false;
    // An event without a host process cannot be checked against the process table; it is kept but
    // adds nothing to `liveHosts`.
    if (!event.hostPid) return true;
    auto known = launches.find(*event.hostPid);
    if (known == launches.end()) {
        const auto launch =
            context.desktopClientLaunch ? context.desktopClientLaunch(*event.hostPid) : std::nullopt;
        // A missing launch is stored too, so a process that is not a desktop client is also looked
        // up only once per pass.
        known = launches.emplace(*event.hostPid, launch).first;
    }
    const auto& launch = known->second;
    // Process ids are reused, so an event older than the process now holding the id belongs to an
    // earlier one. With a launch at 5000, an event at 4000 is refused and one at 6000 accepted.
    if (!launch || event.observedAt < *launch) return false;
    liveHosts.insert(*event.hostPid);
    return true;
}

handoff::GlobalHandoffPolicy::Agent DesktopConnection::desktopHandoffAgent(
    const std::string& key, const DesktopExperimentEvent& event, const std::map<std::string, std::string>& questions) {
    using State = handoff::GlobalHandoffPolicy::State;
    handoff::GlobalHandoffPolicy::Agent agent;
    agent.id = key;
    agent.label = language::composeText(kAgentLabelFormat, {lastSix(event.session.value_or(""))});
    agent.application = kDesktopApplicationID;
    // Of the lifecycle events the pass collects, Interrupt and SessionEnd fall through to
    // `unknown`.
    if (event.event == "UserPromptSubmit") agent.state = State::working;
    else if (event.event == "Stop") agent.state = State::ready;
    else if (event.event == "PermissionRequest") agent.state = State::permission;
    else agent.state = State::unknown;
    if (const auto question = questions.find(key); question != questions.end()) agent.questionToken = question->second;
    return agent;
}

// Works only from its arguments, which lets it run off the main thread. The memories are changed
// by the call, so two passes must not share them at the same time.
DesktopConnection::JournalPass DesktopConnection::journalPassOf(const std::vector<DesktopExperimentEvent>& events,
                                                                bool healthy, const PassContext& context,
                                                                CueMemories& memories) {
    const double now = context.now;
    JournalPass pass;
    pass.verificationSince = context.verificationSince;
    std::set<std::int32_t> liveHosts;
    HostLaunches launches;
    // Usually every event passes the filter; the events are copied only once one does not.
    std::vector<DesktopExperimentEvent> kept;
    bool dropped = false;
    for (std::size_t index = 0; index < events.size(); ++index) {
        const bool accepted = isDesktopClientEvent(events[index], context, liveHosts, launches);
        // At the first refusal the accepted events before it are copied, and later accepted ones
        // are appended. For A, B, C, D with C refused, `kept` receives A and B at index 2, then D.
        // Further refusals match neither branch and are skipped.
        if (!accepted && !dropped) {
            dropped = true;
            kept.reserve(events.size());
            kept.assign(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(index));
        } else if (accepted && dropped) {
            kept.push_back(events[index]);
        }
    }
    // The pointers and string views built below refer into this vector, so it must stay unchanged
    // until the pass is complete.
    const std::vector<DesktopExperimentEvent>& filtered = dropped ? kept : events;
    pass.result = activity::DesktopExperimentPolicy::evaluate(filtered, healthy, liveHosts, now);
    pass.runtimeIssue = connections::desktopWorkerIssue(filtered, healthy, liveHosts, now);

    std::vector<const DesktopExperimentEvent*> sorted;
    sorted.reserve(filtered.size());
    for (const auto& event : filtered) sorted.push_back(&event);
    // Later events overwrite earlier ones in the maps below, so time order decides which wins; the
    // stable sort leaves events with equal times in journal order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* a, const auto* b) { return a->observedAt < b->observedAt; });
    // Per session (host process, session id; viewing the events' texts), the open question and the
    // latest lifecycle event; the session keys are spelled out once per session at the end.
    using Session = std::pair<std::int32_t, std::string_view>;
    std::map<Session, std::string_view> openQuestions;
    std::map<Session, const DesktopExperimentEvent*> latestEvents;
    for (const auto* event : sorted) {
        if (event->origin != activity::kDesktopCandidateOrigin || !event->session || !event->hostPid ||
            !liveHosts.contains(*event->hostPid)) {
            continue;
        }
        const Session session{*event->hostPid, *event->session};
        // A question does not count as a lifecycle event: a session known only by its question
        // gets no agent.
        if (event->event == "QuestionAsked") {
            // The call id is preferred to the turn id. A question with neither still supersedes
            // the previous one, so the old token is removed.
            if (const auto& token = event->call ? event->call : event->turn) openQuestions[session] = *token;
            else openQuestions.erase(session);
        } else if (event->event == "UserPromptSubmit" || event->event == "Stop" || event->event == "Interrupt" ||
                   event->event == "PermissionRequest" || event->event == "SessionEnd") {
            // Only a new prompt or the session's end closes a question; it stays open across Stop,
            // Interrupt and PermissionRequest.
            if (event->event == "UserPromptSubmit" || event->event == "SessionEnd") openQuestions.erase(session);
            latestEvents.insert_or_assign(session, event);
        }
    }
    // Process 200 and session abc give "desktop:200:abc". The maps order processes by number, but
    // the keys compare as text, where 1000 comes before 200; hence the separate sort of the
    // agents.
    const auto sessionKey = [](const Session& session) {
        return "desktop:" + std::to_string(session.first) + ":" + std::string(session.second);
    };
    std::map<std::string, std::string> questionCalls;
    for (const auto& [session, token] : openQuestions) questionCalls.emplace(sessionKey(session), token);
    if (healthy) {
        for (const auto& [session, event] : latestEvents) {
            pass.agents.push_back(desktopHandoffAgent(sessionKey(session), *event, questionCalls));
        }
        // In the order of their keys, as a map keyed by the spelled-out key would give them.
        std::sort(pass.agents.begin(), pass.agents.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    }

    pass.attributableActivity = activity::DesktopExperimentPolicy::hasAttributableActivity(
        filtered, healthy, liveHosts, context.verificationSince, now);
    pass.newQuestion = memories.question.consume(filtered, healthy, now);
    pass.newStop = memories.stop.consume(filtered, healthy, now);
    // A request seen 4999 ms ago is fresh, one seen 5000 ms ago is not. This alone sounds nothing:
    // the main thread also wants a newly waiting entry.
    pass.freshPermissionRequest = std::any_of(filtered.begin(), filtered.end(), [now](const auto& event) {
        return event.event == "PermissionRequest" && now - event.observedAt < kPermissionCueFreshnessMs;
    });
    return pass;
}

void DesktopConnection::pollDesktopJournal(const std::vector<DesktopExperimentEvent>& events, bool healthy) {
    const auto loop = m_journal;
    if (!loop || !m_experimentEnabled) return;
    // Uses the running loop's own memories, so what is consumed here also counts for its scheduled
    // passes. It schedules nothing and looks up no client launch.
    applyJournalPass(journalPassOf(events, healthy, passContext(m_deps.nowMs()), loop->memories));
}

void DesktopConnection::applyJournalPass(JournalPass pass) {
    const auto loop = m_journal;
    if (!loop || !m_experimentEnabled) return;
    setRuntimeIssue(std::move(pass.runtimeIssue));
    m_agents = std::move(pass.agents);

    // Activity judged against a verification time that has changed since proves nothing yet; the
    // next pass judges it against the new one.
    const bool verified = m_callbacks.isVerified && m_callbacks.isVerified(AgentConnectionTool::codexDesktop);
    // While a restart is required, activity does not verify the connection. The time comparison
    // covers a change during the background work: a pass judged against 1000 is ignored once the
    // member holds 2000.
    if (!verified && m_pluginReload != Reload::restartRequired && pass.attributableActivity &&
        pass.verificationSince == m_verificationSince) {
        if (m_callbacks.markVerified) m_callbacks.markVerified(AgentConnectionTool::codexDesktop);
        // With nothing awaited any more, later reads skip the client launch lookup.
        m_awaitingRelaunchAt.reset();
    }

    if (pass.newQuestion && m_callbacks.playEventCue) m_callbacks.playEventCue(ConnectionCue::question);
    if (pass.newStop && m_callbacks.playEventCue) m_callbacks.playEventCue(ConnectionCue::completion);
    // Entries already waiting at the first pass only form the baseline. Afterwards, going from {a}
    // to {a, b} counts as newly waiting, while {a} to {a} does not.
    if (!loop->firstPass) {
        bool newlyWaiting = false;
        for (const auto& waiting : pass.result.waiting) {
            newlyWaiting = newlyWaiting || !loop->previousWaiting.contains(waiting);
        }
        // Without the callback, assistance counts as enabled.
        const bool assistance = !m_callbacks.assistanceEnabled || m_callbacks.assistanceEnabled();
        if (newlyWaiting && pass.freshPermissionRequest && assistance && m_callbacks.playEventCue) {
            m_callbacks.playEventCue(ConnectionCue::permission);
        }
    }
    // Must follow the comparison above and precede the move of the result below, which would take
    // the set away.
    loop->previousWaiting = pass.result.waiting;
    loop->firstPass = false;
    m_result = std::move(pass.result);
    setExperimentStatus(m_result.status);
    // Emitted on each applied pass, changed or not, once the agents, result and status are in
    // place, so listeners read one consistent state.
    emit desktopActivityChanged();
    if (m_callbacks.recomputeSoundState) m_callbacks.recomputeSoundState();
}

}  // namespace quorvin::controller
