#include "app/controller/DesktopConnection.h"

#include "app/activity/DesktopExperimentJournal.h"
#include "app/activity/DesktopExperimentPolicy.h"
#include "app/connections/codex-claude/QtDelayedWorkScheduler.h"
#include "app/connections/cursor-desktop/DesktopConnectionPreflight.h"
#include "app/support/AtomicFile.h"
#include "app/support/BoundedRead.h"
#include "app/support/ProcessTable.h"

#include <QCoroProcess>
#include <QDateTime>
#include <QProcess>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvin::controller {

namespace fs = std::filesystem;
using activity::DesktopExperimentEvent;
using connections::DesktopPluginInstaller;
using terminals::AgentConnectionTool;

namespace {

constexpr const char* kPluginPageScheme = "codex";
constexpr const char* kPluginPageHost = "plugins";
constexpr const char* kPluginPagePath = "/velmoraine-desktop-connection";
constexpr const char* kDesktopApplicationID = "com.openai.codex";
constexpr const char* kAgentLabelPrefix = "Codex 桌面 …";
// The client's main executable inside its application folder.
constexpr std::string_view kDesktopExecutableSuffix = "/Contents/MacOS/ChatGPT";

bool existsAt(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::string lastCharacters(const std::string& text, std::size_t count) {
    return text.size() <= count ? text : text.substr(text.size() - count);
}

}  // namespace

struct DesktopConnection::JournalLoop {
    explicit JournalLoop(std::string root, std::function<bool(std::int32_t)> hostIsAlive)
        : journal(std::move(root), std::move(hostIsAlive)) {}
    activity::DesktopExperimentJournal journal;
    CueMemories memories;  // used by the background part of each pass, one pass at a time
    std::set<std::string> previousWaiting;
    bool firstPass = true;
    bool cancelled = false;
    std::shared_ptr<connections::DelayedWorkScheduler::WorkItem> sleep;
    // Filled in the background, used by the main-thread part that follows: the pass over the events
    // read and, while the connection waits for the client's relaunch, that client's launch time.
    JournalPass pass;
    std::optional<std::string> relaunchClient;
    std::uint64_t relaunchLookup = 0;
    std::optional<double> clientLaunch;
};

struct DesktopConnection::MaintenanceLoop {
    bool cancelled = false;
    std::shared_ptr<connections::DelayedWorkScheduler::WorkItem> sleep;
};

DesktopConnection::DesktopConnection(Dependencies dependencies, ConnectionCallbacks callbacks, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_callbacks(std::move(callbacks)) {
    if (!m_deps.scheduler) m_deps.scheduler = std::make_shared<connections::QtDelayedWorkScheduler>(this);
    if (!m_deps.background) m_deps.background = threadPoolRunner(this);
    if (!m_deps.nowMs) m_deps.nowMs = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()); };
    if (!m_deps.hostIsAlive) m_deps.hostIsAlive = &DesktopConnection::desktopHostIsAlive;
    m_result.status = kResultWaiting;
}

DesktopConnection::~DesktopConnection() { shutDown(); }

void DesktopConnection::shutDown() {
    stopJournal();
    if (m_maintenance) {
        m_maintenance->cancelled = true;
        if (m_maintenance->sleep) m_maintenance->sleep->cancel();
        m_maintenance.reset();
    }
}

bool DesktopConnection::desktopHostIsAlive(std::int32_t pid) {
    if (pid <= 0) return true;
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

DesktopConnectionFacts DesktopConnection::facts() const {
    return {m_experimentEnabled, m_setupIssue,           m_dependencyIssue,
            m_removalInProgress, m_sourceUpdateAvailable, m_pluginReload};
}

std::string DesktopConnection::controlFile() const { return m_deps.installer.controlFile().string(); }

// --- published setters: each signals only a real change ------------------------------------------

#define QUORVIN_ASSIGN(field, value, signal) \
    do {                                     \
        if (field == value) return;          \
        field = std::move(value);            \
        emit signal();                       \
    } while (false)

void DesktopConnection::setPrepared(bool value) { QUORVIN_ASSIGN(m_prepared, value, desktopConnectionPreparedChanged); }
void DesktopConnection::setSetupIssue(std::optional<std::string> value) {
    QUORVIN_ASSIGN(m_setupIssue, value, desktopSetupIssueChanged);
}
void DesktopConnection::setOpenIssue(std::optional<std::string> value) {
    QUORVIN_ASSIGN(m_openIssue, value, desktopOpenIssueChanged);
}
void DesktopConnection::setRemovalInProgress(bool value) {
    QUORVIN_ASSIGN(m_removalInProgress, value, desktopRemovalInProgressChanged);
}
void DesktopConnection::setExperimentEnabled(bool value) {
    QUORVIN_ASSIGN(m_experimentEnabled, value, desktopExperimentEnabledChanged);
}
void DesktopConnection::setExperimentStatus(std::string value) {
    QUORVIN_ASSIGN(m_experimentStatus, value, desktopExperimentStatusChanged);
}
void DesktopConnection::setDependencyStatus(std::string value) {
    QUORVIN_ASSIGN(m_dependencyStatus, value, desktopDependencyStatusChanged);
}
void DesktopConnection::setDependencyIssue(std::optional<std::string> value) {
    QUORVIN_ASSIGN(m_dependencyIssue, value, desktopDependencyIssueChanged);
}
void DesktopConnection::setSourceUpdateAvailable(bool value) {
    QUORVIN_ASSIGN(m_sourceUpdateAvailable, value, desktopSourceUpdateAvailableChanged);
}
void DesktopConnection::setPluginReload(Reload value) { QUORVIN_ASSIGN(m_pluginReload, value, desktopPluginReloadChanged); }
void DesktopConnection::setRuntimeIssue(std::optional<std::string> value) {
    QUORVIN_ASSIGN(m_runtimeIssue, value, desktopRuntimeIssueChanged);
}

#undef QUORVIN_ASSIGN

void DesktopConnection::writePreference(const char* key, const nlohmann::json& value) {
    if (!m_deps.preferences) return;
    if (value.is_boolean()) m_deps.preferences->setBool(key, value.get<bool>());
    else if (value.is_number()) m_deps.preferences->setNumber(key, value.get<double>());
}

void DesktopConnection::removePreference(const char* key) {
    if (m_deps.preferences) m_deps.preferences->remove(key);
}

std::optional<std::string> DesktopConnection::locateClient() const {
    if (!m_deps.locateHost) return std::nullopt;
    const auto result = m_deps.locateHost(AgentConnectionTool::codexDesktop, std::nullopt);
    if (const auto* path = std::get_if<std::string>(&result)) return *path;
    return std::nullopt;
}

// --- start -----------------------------------------------------------------------------------------

void DesktopConnection::restoreDesktopConnectionState() {
    setPrepared(existsAt(m_deps.installer.pluginDirectory()));
    if (existsAt(controlFile())) {
        const auto read = support::readFileBounded(controlFile(), {.maximumBytes = 65536, .refuseSymlink = false});
        const auto object = read.contents ? nlohmann::json::parse(*read.contents, nullptr, false) : nlohmann::json();
        const auto enabled = object.is_object() ? object.find("enabled") : object.end();
        if (!object.is_object() || enabled == object.end() || !enabled->is_boolean()) {
            setSetupIssue(kInvalidControlFile);
        } else {
            setExperimentEnabled(enabled->get<bool>());
            const auto since = object.find("since");
            m_experimentSince =
                since != object.end() && since->is_number() ? since->get<double>() : m_deps.nowMs();
        }
    }
    if (m_deps.standardPreferences.boolValue(kRemovalPendingKey).value_or(false)) {
        setExperimentEnabled(false);
        setSetupIssue(kRemovalPendingText);
    }
    if (m_deps.preferences) m_verificationSince = m_deps.preferences->numberValue(kVerificationSinceKey).value_or(0);
    const bool verified = m_callbacks.isVerified && m_callbacks.isVerified(AgentConnectionTool::codexDesktop);
    if (m_prepared && m_verificationSince > 0 && !verified) {
        m_awaitingRelaunchAt = locateClient();
        refreshDesktopPluginReload();
    }
    startDesktopJournal();
}

// --- install, update, page ------------------------------------------------------------------------

void DesktopConnection::applyDesktopPreflight(const std::optional<std::string>& desktopApplication) {
    std::optional<fs::path> client;
    if (desktopApplication) client = fs::path(*desktopApplication);
    const connections::DesktopConnectionPreflight preflight(m_deps.installer, client);
    setDependencyIssue(preflight.issue);
    setSourceUpdateAvailable(preflight.updateAvailable);
    setDependencyStatus(preflight.issue.value_or(kDependencyReady));
}

void DesktopConnection::installDesktopConnection() {
    if (m_removalInProgress) return;
    const auto client = m_callbacks.resolveHost ? m_callbacks.resolveHost(AgentConnectionTool::codexDesktop, std::nullopt)
                                                : std::nullopt;
    if (!client) return;
    ++m_healthGeneration;
    try {
        m_deps.installer.install();
    } catch (const std::exception& error) {
        applyDesktopPreflight(client);
        // The preflight's finding explains a refused install better when an update is pending;
        // without one the install's own sentence must stay visible.
        setSetupIssue(m_sourceUpdateAvailable && m_dependencyIssue ? m_dependencyIssue
                                                                    : std::optional<std::string>(error.what()));
        return;
    }
    setPrepared(true);
    applyDesktopPreflight(client);
    setSetupIssue(m_dependencyIssue);
    if (m_setupIssue) return;
    if (!m_experimentEnabled) setDesktopExperimentEnabled(true);
    refreshDesktopPluginReload([this, client = *client] {
        if (m_experimentEnabled && m_pluginReload != Reload::restartRequired) openPluginPageFor(client);
    });
}

void DesktopConnection::updateDesktopPlugin() {
    if (!desktopPluginUpdateAllowed(facts())) return;
    const auto located = m_deps.locateHost
                             ? m_deps.locateHost(AgentConnectionTool::codexDesktop, std::nullopt)
                             : AgentHostLocator::Result(AgentHostLocator::Issue::missing(AgentConnectionTool::codexDesktop));
    if (const auto* issue = std::get_if<AgentHostLocator::Issue>(&located)) {
        setSetupIssue(hostIssueTexts(*issue).guidance);
        return;
    }
    const std::optional<std::string> client = std::get<std::string>(located);
    ++m_healthGeneration;
    bool applies = false;
    std::optional<fs::path> backup;
    try {
        applies = m_deps.installer.needsUpdate(fs::path(*client));
        backup = m_deps.installer.applyUpdate(fs::path(*client), &DesktopPluginInstaller::linkFile,
                                              &DesktopPluginInstaller::writeFileAtomically);
    } catch (const std::exception& error) {
        setSetupIssue(std::string(error.what()));
        return;
    }
    if (applies && backup) {
        if (m_callbacks.unverify) m_callbacks.unverify(AgentConnectionTool::codexDesktop);
        m_verificationSince = m_deps.nowMs();
        writePreference(kVerificationSinceKey, m_verificationSince);
        m_awaitingRelaunchAt = client;
        refreshDesktopPluginReload();
    }
    setSetupIssue(std::nullopt);
    applyDesktopPreflight(client);
}

// The client's launch time is found by scanning every process, so the scan runs in the background.
void DesktopConnection::refreshDesktopPluginReload(std::function<void()> then) {
    if (!m_awaitingRelaunchAt) {
        if (then) then();
        return;
    }
    const auto client = *m_awaitingRelaunchAt;
    const auto lookup = ++m_relaunchLookups;
    auto launch = std::make_shared<std::optional<double>>();
    m_deps.background(
        [find = m_deps.hostLaunchDate, client, launch] { *launch = find ? find(client) : std::nullopt; },
        [this, client, lookup, launch, then = std::move(then)] {
            applyClientLaunch(client, lookup, *launch);
            if (then) then();
        });
}

void DesktopConnection::applyClientLaunch(const std::string& client, std::uint64_t lookup,
                                          std::optional<double> launch) {
    // Only the latest lookup counts, and only while the connection still waits for that client.
    if (lookup != m_relaunchLookups || m_awaitingRelaunchAt != client) return;
    if (!launch) {
        setPluginReload(Reload::none);
        return;
    }
    if (*launch >= m_verificationSince) {
        setPluginReload(Reload::restarted);
        m_awaitingRelaunchAt.reset();
    } else {
        setPluginReload(Reload::restartRequired);
    }
}

void DesktopConnection::openDesktopPluginPage() {
    const auto client = locateClient();
    if (!client) {
        setOpenIssue(kOpenPageFailure);
        return;
    }
    openPluginPageFor(*client);
}

void DesktopConnection::openPluginPageFor(const std::string& client) {
    setOpenIssue(std::nullopt);
    QUrl page;
    page.setScheme(kPluginPageScheme);
    page.setHost(kPluginPageHost);
    page.setPath(kPluginPagePath);
    QUrlQuery query;
    query.addQueryItem("marketplacePath", QString::fromStdString(m_deps.installer.catalogueFile().string()));
    page.setQuery(query);
    if (!page.isValid()) return;
    runOpenPage(page.toString(QUrl::FullyEncoded).toStdString(), client);
}

QCoro::Task<> DesktopConnection::runOpenPage(std::string page, std::string client) {
    QPointer<DesktopConnection> self(this);
    const bool opened = m_deps.openPluginPage ? co_await m_deps.openPluginPage(std::move(page), std::move(client)) : false;
    if (self && !opened) self->setOpenIssue(kOpenPageFailure);
}

// --- the switch and the removal -------------------------------------------------------------------

void DesktopConnection::setDesktopExperimentEnabled(bool enabled) {
    if (!existsAt(controlFile())) {
        setSetupIssue(kInvalidControlFile);
        setExperimentStatus("尚未安装桌面连接插件");
        return;
    }
    m_lastSwitchWriteFailure.reset();
    const bool newlyEnabled = enabled && !m_experimentEnabled;
    const double now = m_deps.nowMs();
    const std::string bytes = nlohmann::json{{"enabled", enabled}, {"since", now}}.dump();
    if (const auto written = support::writeFileAtomically(controlFile(), bytes); !written) {
        const std::string text = std::string("实验设置失败：") + std::strerror(written.error);
        m_lastSwitchWriteFailure = text;
        setSetupIssue(text);
        setExperimentStatus(text);
        return;
    }
    if (newlyEnabled && m_callbacks.unverify) m_callbacks.unverify(AgentConnectionTool::codexDesktop);
    m_experimentSince = now;
    setExperimentEnabled(enabled);
    m_result = {0, {}, kResultWaiting};
    setExperimentStatus(enabled ? "插件已启用 · 等待桌面事件" : "桌面插件未启用");
    setSetupIssue(std::nullopt);
    startDesktopJournal();
    if (m_callbacks.recomputeSoundState) m_callbacks.recomputeSoundState();
}

void DesktopConnection::removeDesktopConnection() {
    if (m_removalInProgress) return;
    ++m_healthGeneration;
    writePreference(kRemovalPendingKey, true);
    setDesktopExperimentEnabled(false);
    // A switch-off that could not be written leaves the hook program enabled; the removal must not
    // hide that behind a switch that shows off, so it ends unfinished with that text.
    const auto switchFailure = m_lastSwitchWriteFailure;
    stopJournal();
    setExperimentEnabled(false);
    m_agents.clear();
    m_result = {0, {}, kResultWaiting};
    emit desktopActivityChanged();
    if (m_callbacks.unverify) m_callbacks.unverify(AgentConnectionTool::codexDesktop);
    if (m_callbacks.recomputeSoundState) m_callbacks.recomputeSoundState();
    setRemovalInProgress(true);
    setSetupIssue(std::nullopt);
    runRemoval(switchFailure);
}

QCoro::Task<> DesktopConnection::runRemoval(std::optional<std::string> switchFailure) {
    QPointer<DesktopConnection> self(this);
    const auto client = locateClient();
    std::optional<std::string> failure;
    try {
        if (m_deps.removeFromClient) co_await m_deps.removeFromClient(m_deps.installer, client);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!self) co_return;
    if (failure) {
        setSetupIssue(std::string(kRemovalUnfinishedPrefix) + "：" + *failure);
        setRemovalInProgress(false);
        co_return;
    }
    if (!switchFailure) writePreference(kRemovalPendingKey, false);
    m_verificationSince = 0;
    removePreference(kVerificationSinceKey);
    m_awaitingRelaunchAt.reset();
    setPluginReload(Reload::none);
    setPrepared(false);
    setExperimentStatus("已移除连接；重启桌面客户端后清除已加载的插件。");
    if (switchFailure) setSetupIssue(std::string(kRemovalUnfinishedPrefix) + "：" + *switchFailure);
    setRemovalInProgress(false);
}

// --- the 60-second health check -------------------------------------------------------------------

void DesktopConnection::startDesktopMaintenance() {
    m_maintenance = std::make_shared<MaintenanceLoop>();
    scheduleMaintenance(0);
}

void DesktopConnection::scheduleMaintenance(double delaySeconds) {
    const auto loop = m_maintenance;
    if (!loop) return;
    loop->sleep = m_deps.scheduler->schedule(delaySeconds, [this, weak = std::weak_ptr(loop)] {
        const auto current = weak.lock();
        if (current && !current->cancelled && current == m_maintenance) runMaintenanceCycle();
    });
}

void DesktopConnection::runMaintenanceCycle() {
    const auto loop = m_maintenance;
    const auto generation = m_healthGeneration;
    std::optional<fs::path> client;
    if (m_experimentEnabled) {
        if (const auto found = locateClient()) client = fs::path(*found);
    }
    struct Outcome {
        std::optional<std::string> issue;
        bool updateAvailable = false;
    };
    auto outcome = std::make_shared<Outcome>();
    m_deps.background(
        [installer = m_deps.installer, client, log = m_deps.hookEventLog, outcome] {
            if (log) {
                try {
                    connections::rotateLogIfNeeded(*log, connections::kHookEventLogLimit);
                } catch (const std::exception&) {
                    // A log that cannot be rotated only grows; the check goes on.
                }
            }
            const connections::DesktopConnectionPreflight preflight(installer, client);
            outcome->issue = preflight.issue;
            outcome->updateAvailable = preflight.updateAvailable;
        },
        [this, loop, generation, outcome] {
            if (loop != m_maintenance || loop->cancelled) return;
            if (generation == m_healthGeneration) {
                setDependencyIssue(outcome->issue);
                setSourceUpdateAvailable(outcome->updateAvailable);
                setDependencyStatus(outcome->issue.value_or(kDependencyReady));
            }
            scheduleMaintenance(kMaintenanceIntervalSeconds);
        });
}

// --- the 2-second journal -------------------------------------------------------------------------

void DesktopConnection::stopJournal() {
    if (!m_journal) return;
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
    loop->sleep = m_deps.scheduler->schedule(delaySeconds, [this, weak = std::weak_ptr(loop)] {
        const auto current = weak.lock();
        if (current && !current->cancelled && current == m_journal) runJournalRead();
    });
}

DesktopConnection::PassContext DesktopConnection::passContext(double now) const {
    return {now, m_experimentSince, m_verificationSince, m_deps.desktopClientLaunch};
}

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
            if (loop->cancelled || loop != m_journal) return;
            if (m_experimentEnabled) {
                // The pass starts from the client's launch as read with the events.
                if (loop->relaunchClient)
                    applyClientLaunch(*loop->relaunchClient, loop->relaunchLookup, loop->clientLaunch);
                applyJournalPass(std::move(loop->pass));
            }
            scheduleJournalPass(kJournalIntervalSeconds);
        });
}

bool DesktopConnection::isDesktopClientEvent(const DesktopExperimentEvent& event, const PassContext& context,
                                             std::set<std::int32_t>& liveHosts, HostLaunches& launches) {
    if (event.observedAt < context.experimentSince) return false;
    if (!event.hostPid) return true;
    auto known = launches.find(*event.hostPid);
    if (known == launches.end()) {
        const auto launch =
            context.desktopClientLaunch ? context.desktopClientLaunch(*event.hostPid) : std::nullopt;
        known = launches.emplace(*event.hostPid, launch).first;
    }
    const auto& launch = known->second;
    if (!launch || event.observedAt < *launch) return false;
    liveHosts.insert(*event.hostPid);
    return true;
}

handoff::GlobalHandoffPolicy::Agent DesktopConnection::desktopHandoffAgent(
    const std::string& key, const DesktopExperimentEvent& event, const std::map<std::string, std::string>& questions) {
    using State = handoff::GlobalHandoffPolicy::State;
    handoff::GlobalHandoffPolicy::Agent agent;
    agent.id = key;
    agent.label = std::string(kAgentLabelPrefix) + lastCharacters(event.session.value_or(""), 6);
    agent.application = kDesktopApplicationID;
    if (event.event == "UserPromptSubmit") agent.state = State::working;
    else if (event.event == "Stop") agent.state = State::ready;
    else if (event.event == "PermissionRequest") agent.state = State::permission;
    else agent.state = State::unknown;
    if (const auto question = questions.find(key); question != questions.end()) agent.questionToken = question->second;
    return agent;
}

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
        if (!accepted && !dropped) {
            dropped = true;
            kept.reserve(events.size());
            kept.assign(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(index));
        } else if (accepted && dropped) {
            kept.push_back(events[index]);
        }
    }
    const std::vector<DesktopExperimentEvent>& filtered = dropped ? kept : events;
    pass.result = activity::DesktopExperimentPolicy::evaluate(filtered, healthy, liveHosts, now);
    pass.runtimeIssue = connections::desktopWorkerIssue(filtered, healthy, liveHosts, now);

    std::vector<const DesktopExperimentEvent*> sorted;
    sorted.reserve(filtered.size());
    for (const auto& event : filtered) sorted.push_back(&event);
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
        if (event->event == "QuestionAsked") {
            if (const auto& token = event->call ? event->call : event->turn) openQuestions[session] = *token;
            else openQuestions.erase(session);
        } else if (event->event == "UserPromptSubmit" || event->event == "Stop" || event->event == "Interrupt" ||
                   event->event == "PermissionRequest" || event->event == "SessionEnd") {
            if (event->event == "UserPromptSubmit" || event->event == "SessionEnd") openQuestions.erase(session);
            latestEvents.insert_or_assign(session, event);
        }
    }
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
    pass.freshPermissionRequest = std::any_of(filtered.begin(), filtered.end(), [now](const auto& event) {
        return event.event == "PermissionRequest" && now - event.observedAt < kPermissionCueFreshnessMs;
    });
    return pass;
}

void DesktopConnection::pollDesktopJournal(const std::vector<DesktopExperimentEvent>& events, bool healthy) {
    const auto loop = m_journal;
    if (!loop || !m_experimentEnabled) return;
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
    if (!verified && m_pluginReload != Reload::restartRequired && pass.attributableActivity &&
        pass.verificationSince == m_verificationSince) {
        if (m_callbacks.markVerified) m_callbacks.markVerified(AgentConnectionTool::codexDesktop);
        m_awaitingRelaunchAt.reset();
    }

    if (pass.newQuestion && m_callbacks.playEventCue) m_callbacks.playEventCue(ConnectionCue::question);
    if (pass.newStop && m_callbacks.playEventCue) m_callbacks.playEventCue(ConnectionCue::completion);
    if (!loop->firstPass) {
        bool newlyWaiting = false;
        for (const auto& waiting : pass.result.waiting) {
            newlyWaiting = newlyWaiting || !loop->previousWaiting.contains(waiting);
        }
        const bool assistance = !m_callbacks.assistanceEnabled || m_callbacks.assistanceEnabled();
        if (newlyWaiting && pass.freshPermissionRequest && assistance && m_callbacks.playEventCue) {
            m_callbacks.playEventCue(ConnectionCue::permission);
        }
    }
    loop->previousWaiting = pass.result.waiting;
    loop->firstPass = false;
    m_result = std::move(pass.result);
    setExperimentStatus(m_result.status);
    emit desktopActivityChanged();
    if (m_callbacks.recomputeSoundState) m_callbacks.recomputeSoundState();
}

}  // namespace quorvin::controller

// --- production defaults --------------------------------------------------------------------------

namespace quorvin::controller {

namespace {

// The launch time of a process of this user whose executable is the desktop client's.
std::optional<double> desktopClientLaunchTime(std::int32_t pid) {
    if (pid <= 0 || support::processOwner(pid) != ::getuid()) return std::nullopt;
    const auto executable = support::processExecutablePath(pid);
    if (!executable || !executable->ends_with(kDesktopExecutableSuffix)) return std::nullopt;
    return support::processStartTimeMilliseconds(pid);
}

}  // namespace

QCoro::Task<bool> DesktopConnection::openWithDesktopHandler(std::string page, std::string) {
    // Only a registered handler for the page's scheme can open it; without one xdg-open would
    // hand the address to a browser that cannot show it.
    QProcess query;
    query.start("xdg-mime", {"query", "default", QString("x-scheme-handler/") + kPluginPageScheme});
    const bool started = co_await qCoro(query).waitForStarted(2000);
    if (!started || !co_await qCoro(query).waitForFinished(2000) || query.exitCode() != 0) co_return false;
    if (query.readAllStandardOutput().trimmed().isEmpty()) co_return false;
    co_return QProcess::startDetached("xdg-open", {QString::fromStdString(page)});
}

DesktopConnection::Dependencies DesktopConnection::defaultDependencies(DesktopPluginInstaller installer) {
    Dependencies dependencies(std::move(installer));
    dependencies.desktopClientLaunch = desktopClientLaunchTime;
    dependencies.openPluginPage = &openWithDesktopHandler;
    dependencies.removeFromClient = [](const DesktopPluginInstaller& installer,
                                       std::optional<std::string> client) -> QCoro::Task<void> {
        std::optional<fs::path> application;
        if (client) application = fs::path(*client);
        co_await installer.remove([&installer, application](std::vector<std::string> arguments) {
            return installer.runClientPluginCommand(std::move(arguments), application);
        });
    };
    dependencies.hookEventLog = connections::hookEventLogPath();
    return dependencies;
}

}  // namespace quorvin::controller
