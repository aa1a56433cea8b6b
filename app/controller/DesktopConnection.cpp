// The Codex desktop connection's management: what is found at start, the install, the update, the
// plugin page, the switch, the removal, the client restart a changed plugin needs and the 60-second
// health check. The 2-second journal intake lives in DesktopJournalIntake.cpp.
#include "app/controller/DesktopConnection.h"

#include "app/connections/common/QtDelayedWorkScheduler.h"
#include "app/connections/codex-desktop/DesktopConnectionPreflight.h"
#include "app/connections/common/FileChecks.h"
#include "app/connections/common/UsersFileFault.h"
#include "app/language/FailureText.h"
#include "app/language/Localize.h"
#include "app/support/AtomicFile.h"
#include "app/support/BoundedRead.h"
#include "app/support/JsonNesting.h"
#include "app/support/ProcessTable.h"

#include <QCoroProcess>
#include <QDateTime>
#include <QProcess>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <unistd.h>

namespace quorvin::controller {

namespace fs = std::filesystem;
using activity::DesktopExperimentEvent;
using connections::DesktopPluginInstaller;
using terminals::AgentConnectionTool;

namespace {

// These three parts make up the plugin page's address. The scheme is also what
// openWithDesktopHandler looks up a handler for, so both uses must share it.
constexpr const char* kPluginPageScheme = "codex";
constexpr const char* kPluginPageHost = "plugins";
constexpr const char* kPluginPagePath = "/velmoraine-desktop-connection";
// The client's main executable inside its application folder.
constexpr std::string_view kDesktopExecutableSuffix = "/Contents/MacOS/ChatGPT";

}  // namespace

// Identity of one health-check run. Callbacks keep the loop they were started for and compare it
// with the current one, so a replaced run stops rescheduling itself.
struct DesktopConnection::MaintenanceLoop {
    bool cancelled = false;
    std::shared_ptr<connections::DelayedWorkScheduler::WorkItem> sleep;
};

// Fills the scheduler, runner, clock and liveness check when they were not given. The other
// callables may stay empty, and their callers test for that.
DesktopConnection::DesktopConnection(Dependencies dependencies, ConnectionCallbacks callbacks, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_callbacks(std::move(callbacks)) {
    if (!m_deps.scheduler) m_deps.scheduler = std::make_shared<connections::QtDelayedWorkScheduler>(this);
    if (!m_deps.background) m_deps.background = threadPoolRunner(this);
    if (!m_deps.nowMs) m_deps.nowMs = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()); };
    if (!m_deps.hostIsAlive) m_deps.hostIsAlive = &DesktopConnection::desktopHostIsAlive;
    m_result.status = kResultWaiting;
}

DesktopConnection::~DesktopConnection() { shutDown(); }

// May be called repeatedly. A health check already in the background is not interrupted; its
// completion step finds the loop gone and ends there.
void DesktopConnection::shutDown() {
    stopJournal();
    if (m_maintenance) {
        m_maintenance->cancelled = true;
        if (m_maintenance->sleep) m_maintenance->sleep->cancel();
        m_maintenance.reset();
    }
}

DesktopConnectionFacts DesktopConnection::facts() const {
    // Filled by position, so the order must follow the fields of DesktopConnectionFacts. Swapping
    // two of the booleans would still compile and give wrong rows.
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

// The macro returns from the setter when the value is unchanged, so a statement placed after it
// would be skipped in that case.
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

// Stores booleans and numbers, the latter as double; a JSON value of another kind is dropped
// without a word. With no preference store nothing is written.
void DesktopConnection::writePreference(const char* key, const nlohmann::json& value) {
    if (!m_deps.preferences) return;
    if (value.is_boolean()) m_deps.preferences->setBool(key, value.get<bool>());
    else if (value.is_number()) m_deps.preferences->setNumber(key, value.get<double>());
}

void DesktopConnection::removePreference(const char* key) {
    if (m_deps.preferences) m_deps.preferences->remove(key);
}

// Turns a host issue into an empty result without recording it, unlike the resolveHost callback.
// That lets the health check and the removal look for the client without changing the tool's row.
std::optional<std::string> DesktopConnection::locateClient() const {
    if (!m_deps.locateHost) return std::nullopt;
    const auto result = m_deps.locateHost(AgentConnectionTool::codexDesktop, std::nullopt);
    if (const auto* path = std::get_if<std::string>(&result)) return *path;
    return std::nullopt;
}

// --- start -----------------------------------------------------------------------------------------

void DesktopConnection::restoreDesktopConnectionState() {
    // A look that fails tells neither presence nor absence: what it was about stays as it was (not
    // prepared, the switch off) and the refusal, named, is the setup issue instead of a guess.
    const auto present = [this](const fs::path& path) -> std::optional<bool> {
        try {
            return connections::existsAsItem(path);
        } catch (const connections::UsersFileFault& fault) {
            setSetupIssue(language::describeFailure(fault, "DesktopConnection"));
            return std::nullopt;
        }
    };
    if (const auto prepared = present(m_deps.installer.pluginDirectory())) setPrepared(*prepared);
    // A look that failed counts as absent here, which skips the read and keeps the issue the look
    // has just set.
    if (present(controlFile()).value_or(false)) {
        const auto read = support::readFileBounded(controlFile(), {.maximumBytes = 65536, .refuseSymlink = false});
        // A read without contents becomes a null value, which the check below treats like any file
        // lacking a boolean enabled: the issue is set and the switch stays off.
        const auto object = read.contents ? support::parseBoundedJson<nlohmann::json>(*read.contents) : nlohmann::json();
        const auto enabled = object.is_object() ? object.find("enabled") : object.end();
        if (!object.is_object() || enabled == object.end() || !enabled->is_boolean()) {
            setSetupIssue(kInvalidControlFile);
        } else {
            setExperimentEnabled(enabled->get<bool>());
            const auto since = object.find("since");
            // Without a numeric since, the current time takes its place.
            m_experimentSince =
                since != object.end() && since->is_number() ? since->get<double>() : m_deps.nowMs();
        }
    }
    // Placed after the control file because it overrides it: a removal that never finished keeps
    // the switch off even when the file still says enabled.
    if (m_deps.standardPreferences.boolValue(kRemovalPendingKey).value_or(false)) {
        setExperimentEnabled(false);
        setSetupIssue(kRemovalPendingText);
    }
    // Zero stands for no restart being awaited, which is also the result when nothing was stored.
    if (m_deps.preferences) m_verificationSince = m_deps.preferences->numberValue(kVerificationSinceKey).value_or(0);
    const bool verified = m_callbacks.isVerified && m_callbacks.isVerified(AgentConnectionTool::codexDesktop);
    // Takes up a wait begun by an update before this program was restarted. It needs the plugin in
    // place, a stored time and a tool still unproven.
    if (m_prepared && m_verificationSince > 0 && !verified) {
        m_awaitingRelaunchAt = locateClient();
        refreshDesktopPluginReload();
    }
    // Started last, once the switch and the since time have their final values.
    startDesktopJournal();
}

// --- install, update, page ------------------------------------------------------------------------

void DesktopConnection::applyDesktopPreflight(const std::optional<std::string>& desktopApplication) {
    // The immediate form of the check that runMaintenanceCycle does in the background; both set
    // the same three values. A missing client is passed on as such.
    std::optional<fs::path> client;
    if (desktopApplication) client = fs::path(*desktopApplication);
    const connections::DesktopConnectionPreflight preflight(m_deps.installer, client);
    setDependencyIssue(preflight.issue);
    setSourceUpdateAvailable(preflight.updateAvailable);
    setDependencyStatus(preflight.issue.value_or(kDependencyReady));
}

void DesktopConnection::installDesktopConnection() {
    if (m_removalInProgress) return;
    // The callback records a missing host for the row, so no setup issue is added here.
    const auto client = m_callbacks.resolveHost ? m_callbacks.resolveHost(AgentConnectionTool::codexDesktop, std::nullopt)
                                                : std::nullopt;
    if (!client) return;
    // Outdates a health check already under way. One that began at generation 4 is dropped once
    // this makes it 5, so it cannot put the findings from before the install back.
    ++m_healthGeneration;
    try {
        m_deps.installer.install();
    } catch (const std::exception& error) {
        // Run before the choice below, which depends on the update flag and the dependency issue
        // this refreshes.
        applyDesktopPreflight(client);
        // The preflight's finding explains a refused install better when an update is pending;
        // without one the install's own sentence must stay visible.
        setSetupIssue(m_sourceUpdateAvailable && m_dependencyIssue ? m_dependencyIssue
                                                                    : std::optional<std::string>(language::describeFailure(error, "DesktopConnection")));
        return;
    }
    setPrepared(true);
    applyDesktopPreflight(client);
    // Takes over the preflight's finding or clears an older issue. With a finding the install
    // stops here and the switch is not turned on.
    setSetupIssue(m_dependencyIssue);
    if (m_setupIssue) return;
    // Skipped when already on, because setting the switch would write a new since time to the
    // control file.
    if (!m_experimentEnabled) setDesktopExperimentEnabled(true);
    // The page waits for the restart lookup. The switch is tested again because writing the
    // control file may have been refused, and a client that must restart first does not get the
    // page yet.
    refreshDesktopPluginReload([this, client = *client] {
        if (m_experimentEnabled && m_pluginReload != Reload::restartRequired) openPluginPageFor(client);
    });
}

void DesktopConnection::updateDesktopPlugin() {
    if (!desktopPluginUpdateAllowed(facts())) return;
    // Asks the locator directly, since a host problem is shown here as the setup issue. With no
    // locator the client counts as missing.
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
        // Asked before the update is applied, since afterwards the answer would describe the
        // updated plugin.
        applies = m_deps.installer.needsUpdate(fs::path(*client));
        backup = m_deps.installer.applyUpdate(fs::path(*client), &DesktopPluginInstaller::linkFile,
                                              &DesktopPluginInstaller::writeFileAtomically);
    } catch (const std::exception& error) {
        setSetupIssue(language::describeFailure(error, "DesktopConnection"));
        return;
    }
    // Only an update that was due and left a backup starts a new wait for proof; otherwise the
    // verification and the stored time stay as they are.
    if (applies && backup) {
        if (m_callbacks.unverify) m_callbacks.unverify(AgentConnectionTool::codexDesktop);
        m_verificationSince = m_deps.nowMs();
        // Stored so that restoreDesktopConnectionState can resume the wait after this program
        // restarts.
        writePreference(kVerificationSinceKey, m_verificationSince);
        m_awaitingRelaunchAt = client;
        refreshDesktopPluginReload();
    }
    // Clears the issue that may have allowed the update; what still stands in the way comes back
    // as the dependency issue from the preflight.
    setSetupIssue(std::nullopt);
    applyDesktopPreflight(client);
}

// The client's launch time is found by scanning every process, so the scan runs in the background.
void DesktopConnection::refreshDesktopPluginReload(std::function<void()> then) {
    // With no restart awaited the continuation runs at once, before this call returns; otherwise
    // it runs after the background lookup. Callers have to cope with both.
    if (!m_awaitingRelaunchAt) {
        if (then) then();
        return;
    }
    const auto client = *m_awaitingRelaunchAt;
    // Numbers the lookup so that a slower, older one cannot overwrite the answer of a newer one.
    // The path is copied because the member may change meanwhile.
    const auto lookup = ++m_relaunchLookups;
    auto launch = std::make_shared<std::optional<double>>();
    m_deps.background(
        [find = m_deps.hostLaunchDate, client, launch] { *launch = find ? find(client) : std::nullopt; },
        [this, client, lookup, launch, then = std::move(then)] {
            applyClientLaunch(client, lookup, *launch);
            // Runs even when the lookup's result was discarded as outdated, so the continuation
            // must check the current state itself.
            if (then) then();
        });
}

void DesktopConnection::applyClientLaunch(const std::string& client, std::uint64_t lookup,
                                          std::optional<double> launch) {
    // Only the latest lookup counts, and only while the connection still waits for that client.
    if (lookup != m_relaunchLookups || m_awaitingRelaunchAt != client) return;
    // No launch time means there is nothing to ask the user to restart now. The wait itself goes
    // on, as the awaited path is kept.
    if (!launch) {
        setPluginReload(Reload::none);
        return;
    }
    // Times are compared in milliseconds. With a verification time of 1000, a launch at 1500 or
    // exactly 1000 counts as restarted and ends the wait, while a launch at 400 asks for a
    // restart.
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
    // An older failure is cleared first, so an issue seen afterwards belongs to this attempt.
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
    // The connection may be destroyed while the opener is awaited, so it is reached through this
    // pointer afterwards. Both strings are taken by value because the coroutine can outlive the
    // caller's copies.
    QPointer<DesktopConnection> self(this);
    // A missing opener counts as a failed attempt.
    const bool opened = m_deps.openPluginPage ? co_await m_deps.openPluginPage(std::move(page), std::move(client)) : false;
    if (self && !opened) self->setOpenIssue(kOpenPageFailure);
}

// --- the switch and the removal -------------------------------------------------------------------

void DesktopConnection::setDesktopExperimentEnabled(bool enabled) {
    // Only this attempt's write can leave the hook program on; without a control file nothing is on.
    m_lastSwitchWriteFailure.reset();
    // A control file that could not be looked up or written is named, and the switch stays as it was.
    const auto refused = [this](const connections::UsersFileFault& fault) {
        const std::string text =
            language::composeText("实验设置失败：%@", {language::describeFailure(fault, "DesktopConnection")});
        // Kept apart from the setup issue because removeDesktopConnection clears that issue and
        // still has to know that the write failed.
        m_lastSwitchWriteFailure = text;
        setSetupIssue(text);
        setExperimentStatus(text);
    };
    bool controlPresent = false;
    try {
        controlPresent = connections::existsAsItem(controlFile());
    } catch (const connections::UsersFileFault& fault) {
        refused(fault);
        return;
    }
    // Leaves the write failure empty, so a removal with no control file goes on as properly
    // switched off.
    if (!controlPresent) {
        setSetupIssue(kInvalidControlFile);
        setExperimentStatus("尚未安装桌面连接插件");
        return;
    }
    // Worked out before the field changes below; only a move from off to on asks for new proof.
    const bool newlyEnabled = enabled && !m_experimentEnabled;
    const double now = m_deps.nowMs();
    const std::string bytes = nlohmann::json{{"enabled", enabled}, {"since", now}}.dump();
    // The file is written before anything in memory changes, so a refused write leaves the switch,
    // since time and verification as they were.
    if (const auto written = support::writeFileAtomically(controlFile(), bytes); !written) {
        refused(connections::UsersFileFault(connections::UsersFileFault::Access::write, controlFile(),
                                            std::error_code(written.error, std::generic_category())));
        return;
    }
    if (newlyEnabled && m_callbacks.unverify) m_callbacks.unverify(AgentConnectionTool::codexDesktop);
    m_experimentSince = now;
    setExperimentEnabled(enabled);
    m_result = {0, {}, kResultWaiting};
    setExperimentStatus(enabled ? "插件已启用 · 等待桌面事件" : "桌面插件未启用");
    setSetupIssue(std::nullopt);
    // Called for both positions of the switch, after the switch and since time have been updated.
    startDesktopJournal();
    if (m_callbacks.recomputeSoundState) m_callbacks.recomputeSoundState();
}

void DesktopConnection::removeDesktopConnection() {
    if (m_removalInProgress) return;
    ++m_healthGeneration;
    // Stored ahead of every other step, so that a program ending midway finds the marker at its
    // next start and shows the removal as pending.
    writePreference(kRemovalPendingKey, true);
    setDesktopExperimentEnabled(false);
    // A switch-off that could not be written leaves the hook program enabled; the removal must not
    // hide that behind a switch that shows off, so it ends unfinished with that text.
    const auto switchFailure = m_lastSwitchWriteFailure;
    // Has to follow the switch-off, which calls startDesktopJournal itself when its write
    // succeeds.
    stopJournal();
    // Forced off even when the write was refused; the failure is carried to runRemoval and
    // reported there.
    setExperimentEnabled(false);
    m_agents.clear();
    m_result = {0, {}, kResultWaiting};
    // The agents and the result were cleared directly, without a signalling setter, so the change
    // is announced here.
    emit desktopActivityChanged();
    if (m_callbacks.unverify) m_callbacks.unverify(AgentConnectionTool::codexDesktop);
    if (m_callbacks.recomputeSoundState) m_callbacks.recomputeSoundState();
    // Set before the coroutine starts; while it holds, installing, updating and a second removal
    // are turned away.
    setRemovalInProgress(true);
    // Clears whatever the switch-off reported, including a missing control file, which is no
    // obstacle to a removal.
    setSetupIssue(std::nullopt);
    runRemoval(switchFailure);
}

QCoro::Task<> DesktopConnection::runRemoval(std::optional<std::string> switchFailure) {
    QPointer<DesktopConnection> self(this);
    // The removal goes ahead without a client too; the remover is then given an empty path.
    const auto client = locateClient();
    std::optional<std::string> failure;
    try {
        if (m_deps.removeFromClient) co_await m_deps.removeFromClient(m_deps.installer, client);
    } catch (const std::exception& error) {
        failure = language::describeFailure(error, "DesktopConnection");
    }
    // The connection may have been destroyed during the wait, and no member may be touched then.
    if (!self) co_return;
    // The pending marker and the prepared state stay as they are, so the removal can be tried
    // again now or after a restart.
    if (failure) {
        setSetupIssue(language::composeText("移除未完成：%@", {*failure}));
        setRemovalInProgress(false);
        co_return;
    }
    // With the switch-off unwritten the marker stays, and the next start still treats the removal
    // as unfinished.
    if (!switchFailure) writePreference(kRemovalPendingKey, false);
    // Both the value in memory and the stored one go, or the next start could resume waiting for a
    // client restart.
    m_verificationSince = 0;
    removePreference(kVerificationSinceKey);
    m_awaitingRelaunchAt.reset();
    setPluginReload(Reload::none);
    setPrepared(false);
    setExperimentStatus("已移除连接；重启桌面客户端后清除已加载的插件。");
    if (switchFailure) setSetupIssue(language::composeText("移除未完成：%@", {*switchFailure}));
    // Released last, so a listener that sees the removal end also finds the final issue text and
    // prepared state.
    setRemovalInProgress(false);
}

// --- the 60-second health check -------------------------------------------------------------------

void DesktopConnection::startDesktopMaintenance() {
    // A new loop object replaces the old one, whose callbacks then no longer match. The first
    // check is scheduled without delay.
    m_maintenance = std::make_shared<MaintenanceLoop>();
    scheduleMaintenance(0);
}

void DesktopConnection::scheduleMaintenance(double delaySeconds) {
    const auto loop = m_maintenance;
    if (!loop) return;
    loop->sleep = m_deps.scheduler->schedule(delaySeconds, [this, weak = std::weak_ptr(loop)] {
        // A loop that was replaced without being cancelled is caught by the comparison with the
        // current one.
        const auto current = weak.lock();
        if (current && !current->cancelled && current == m_maintenance) runMaintenanceCycle();
    });
}

void DesktopConnection::runMaintenanceCycle() {
    const auto loop = m_maintenance;
    // Remembered so that an install, update or removal during the check can outdate its findings.
    const auto generation = m_healthGeneration;
    std::optional<fs::path> client;
    // The client is looked for only while the switch is on; otherwise the preflight runs without
    // one.
    if (m_experimentEnabled) {
        if (const auto found = locateClient()) client = fs::path(*found);
    }
    // Carries plain results from the background to the main thread, where the signalling setters
    // have to run.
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
            // A stopped or replaced loop ends here, without scheduling another check.
            if (loop != m_maintenance || loop->cancelled) return;
            // Findings from an older generation are dropped, but the loop goes on below and the
            // next check looks afresh.
            if (generation == m_healthGeneration) {
                setDependencyIssue(outcome->issue);
                setSourceUpdateAvailable(outcome->updateAvailable);
                setDependencyStatus(outcome->issue.value_or(kDependencyReady));
            }
            scheduleMaintenance(kMaintenanceIntervalSeconds);
        });
}

}  // namespace quorvin::controller

// --- production defaults --------------------------------------------------------------------------

namespace quorvin::controller {

namespace {

// The launch time of a process of this user whose executable is the desktop client's.
std::optional<double> desktopClientLaunchTime(std::int32_t pid) {
    // Processes of other users are ruled out before the executable path is read.
    if (pid <= 0 || support::processOwner(pid) != ::getuid()) return std::nullopt;
    const auto executable = support::processExecutablePath(pid);
    // Matched by the end of the path, so the folder the client is installed in does not matter.
    if (!executable || !executable->ends_with(kDesktopExecutableSuffix)) return std::nullopt;
    return support::processStartTimeMilliseconds(pid);
}

}  // namespace

// The client path goes unused because the desktop's registered handler decides which program opens
// the page.
QCoro::Task<bool> DesktopConnection::openWithDesktopHandler(std::string page, std::string) {
    // Only a registered handler for the page's scheme can open it; without one xdg-open would
    // hand the address to a browser that cannot show it.
    QProcess query;
    query.start("xdg-mime", {"query", "default", QString("x-scheme-handler/") + kPluginPageScheme});
    // Starting and finishing get two seconds each. Awaiting them leaves the event loop running,
    // and a timeout counts as no handler.
    const bool started = co_await qCoro(query).waitForStarted(2000);
    if (!started || !co_await qCoro(query).waitForFinished(2000) || query.exitCode() != 0) co_return false;
    // The query can succeed and still name nothing, so empty output is refused as well as a
    // failing exit code.
    if (query.readAllStandardOutput().trimmed().isEmpty()) co_return false;
    // True means that xdg-open was started, not that the page appeared.
    co_return QProcess::startDetached("xdg-open", {QString::fromStdString(page)});
}

DesktopConnection::Dependencies DesktopConnection::defaultDependencies(DesktopPluginInstaller installer) {
    Dependencies dependencies(std::move(installer));
    dependencies.desktopClientLaunch = desktopClientLaunchTime;
    dependencies.openPluginPage = &openWithDesktopHandler;
    // The lambda captures nothing, so the coroutine depends only on its parameters. The installer
    // comes by reference and has to outlive the removal.
    dependencies.removeFromClient = [](const DesktopPluginInstaller& installer,
                                       std::optional<std::string> client) -> QCoro::Task<void> {
        std::optional<fs::path> application;
        if (client) application = fs::path(*client);
        // Hands the installer a way to run the client's plugin commands. The application is
        // captured by value and stays empty when no client was found.
        co_await installer.remove([&installer, application](std::vector<std::string> arguments) {
            return installer.runClientPluginCommand(std::move(arguments), application);
        });
    };
    // Names the log that each health check rotates when needed; without a path that step is
    // skipped.
    dependencies.hookEventLog = connections::hookEventLogPath();
    return dependencies;
}

}  // namespace quorvin::controller
