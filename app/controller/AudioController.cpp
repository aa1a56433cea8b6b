// Construction, start-up order, first-use decision, sleep and lock handling, and the orderly stop.
#include "app/controller/AudioController.h"

#include "app/controller/ExternalSessionThread.h"
#include "app/controller/ThreadedAudioSession.h"
#include "app/language/Localize.h"
#include "app/platform/audio/AudioFileLoader.h"
#include "app/platform/audio/PipeWireCueEngine.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QProcess>
#include <QThread>

#include <chrono>
#include <filesystem>

#include "app/activity/ClaudeSessionLedgerStore.h"
#include "app/activity/CodexEventBridge.h"
#include "app/connections/claude-code/ClaudeTelemetryBridge.h"
#include "app/connections/codex/CodexProcessDiscoveryMonitor.h"
#include "app/connections/codex/CodexShellConnector.h"
#include "app/connections/codex-desktop/DesktopConnectionPreflight.h"
#include "app/controller/ScreenLockReader.h"
#include "app/controller/SerialWorker.h"
#include "app/controller/SoundPresentation.h"
#include "app/handoff/PersistentNowPlayingScout.h"
#include "app/platform/Bundle.h"
#include "app/platform/Logging.h"
#include "app/platform/PreferenceStore.h"
#include "app/platform/audio/AudioSystem.h"
#include "app/sound/AudioBindingDiagnostic.h"
#include "app/sound/AudioInspection.h"
#include "app/sound/SessionEnvironment.h"
#include "app/sound/WitnessedAudioSession.h"
#include "app/support/ProcessTable.h"
#include "app/support/ReceiverToken.h"
#include "app/terminals/GhosttyForegroundMonitor.h"

namespace quorvin::controller {
namespace {

constexpr const char* kLedgerQueueLabel = "com.quorvin.session-ledger";
constexpr double kMediaReaderTimeoutSeconds = 3.0;

const char* boolText(bool value) { return value ? "true" : "false"; }

// The earliest launch of a running Codex desktop client whose executable lies in `application`.
std::optional<double> desktopLaunchDate(const std::string& application) {
    std::error_code error;
    const auto root = std::filesystem::weakly_canonical(application, error);
    if (error) return std::nullopt;
    const auto prefix = root.string() + "/";
    std::optional<double> earliest;
    const auto self = ::getuid();
    for (const pid_t pid : support::allProcessIds()) {
        if (support::processOwner(pid) != self) continue;
        const auto executable = support::processExecutablePath(pid);
        if (!executable || !executable->starts_with(prefix)) continue;
        if (std::filesystem::path(*executable).filename() != "ChatGPT") continue;
        const auto started = support::processStartTimeMilliseconds(pid);
        if (!started) continue;
        const double seconds = *started / 1000.0;
        if (!earliest || seconds < *earliest) earliest = seconds;
    }
    return earliest;
}

}  // namespace

void AudioController::Dependencies::readScreenLockFrom(std::shared_ptr<ScreenLockReader> reader) {
    readExternalAudioLock = [reader] { return reader->read(); };
    askExternalAudioLockAfresh = [reader] { reader->askAfresh(); };
    // The connection lives as long as the reader, which these dependencies keep.
    watchExternalAudioLock = [reader](std::function<void()> changed) {
        QObject::connect(reader.get(), &ScreenLockReader::changed, reader.get(), std::move(changed));
    };
}

AudioController::Dependencies AudioController::Dependencies::production() {
    Dependencies deps;
    try {
        deps.desktopInstaller = connections::DesktopPluginInstaller::forCurrentUser();
    } catch (const std::exception&) {
        // Without a home folder there is no desktop plugin to manage; the desktop steps report it.
    }
    deps.openPluginPage = [](std::string url, std::string application) -> QCoro::Task<std::optional<std::string>> {
        // Linux has no "open this address with that application"; the handler registered for the
        // page's scheme decides, and without one nothing is started.
        const bool opened = co_await DesktopConnection::openWithDesktopHandler(std::move(url), std::move(application));
        if (opened) co_return std::nullopt;
        co_return std::string("no handler for codex: pages");
    };
    deps.locateHost = [](terminals::AgentConnectionTool tool, const std::optional<std::string>& preferred) {
        const auto locator = terminals::AgentHostLocator::production(
            [](const std::string& name, const std::optional<std::string>& preferredPath, const std::string& home,
               const std::map<std::string, std::string>& environment, const std::vector<std::string>& extra) {
                return connections::CodexShellConnector::findOriginalExecutable(name, preferredPath, home, environment,
                                                                                extra);
            },
            [](const std::string& path, const std::string& home) {
                return connections::CodexShellConnector::validatedExecutable(path, home);
            },
            [](const std::optional<std::string>& bundlePath) {
                std::optional<std::filesystem::path> path;
                if (bundlePath) path = *bundlePath;
                return connections::checkDesktopApp(path);
            });
        return locator.locate(tool, preferred);
    };
    deps.desktopHostLaunchDate = desktopLaunchDate;
    // One thread with its own event loop carries every session and its supervision timers, made at
    // the first take-over. The controller's dependencies and its sessions hold it, so it ends with the
    // controller, while the application object still delivers the work queued on it: a stop asked at
    // quit runs before the thread is joined (as a static it would end after the application object,
    // when queued work is no longer delivered).
    deps.makeExternalSession = [thread = std::make_shared<std::shared_ptr<ExternalSessionThread>>()] {
        if (!*thread) *thread = std::make_shared<ExternalSessionThread>(QCoreApplication::instance());
        return std::make_shared<ThreadedAudioSession>(*thread, [] { return std::make_shared<sound::WitnessedAudioSession>(); });
    };
    deps.makeCueEngine = [] { return std::make_unique<platform::audio::PipeWireCueEngine>(); };
    deps.loadSound = [](std::string_view name, std::string_view extension) {
        return platform::audio::loadBundledPCMBuffer(name, extension, platform::Bundle::main());
    };
    deps.listExternalSources = [] { return sound::listProcesses(*platform::audio::defaultAudioSystem()); };
    deps.externalClock = sound::uptimeSeconds;
    deps.externalMeasurementTrace = ExternalAudioMeasurementTrace::fromProcessEnvironment();
    deps.readAudioBinding = [](const sound::AudioBindingDiagnosticRequest& request, QObject* receiver,
                               std::function<void(std::string)> done) {
        sound::AudioBindingDiagnostic::read(platform::audio::defaultAudioSystem(), request, receiver, std::move(done));
    };
    deps.readScreenLockFrom(std::make_shared<ScreenLockReader>());
    deps.preferences = std::make_shared<platform::PreferenceStore>();
    deps.wallClock = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    deps.sleep = [](double seconds) -> QCoro::Task<> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0)));
    };
    deps.ledgerPath = activity::ClaudeSessionLedgerStore::defaultPath();
    deps.nowPlayingHelper = platform::Bundle::main().helperPath("NowPlayingScout").string();
    deps.receiverToken = [] { return support::receiverToken(); };
    deps.telemetryToken = [] { return support::telemetryToken(); };
    deps.codexLink = [] {
        auto link = CodexLink::defaultDependencies();
        link.startDiscovery = [](std::function<void(const std::set<std::string>&)> onChange) -> std::unique_ptr<QObject> {
            connections::CodexProcessDiscoveryMonitor::Dependencies discovery;
            // A new codex process belongs to the terminal in front when it appears. No Linux
            // terminal answers which of its terminals has the focus, but the window search finds
            // which codex process's terminal device the active window shows.
            discovery.probe = []() -> QCoro::Task<std::optional<std::string>> {
                const auto codexTerminals = [] {
                    std::set<TerminalDevice> devices;
                    for (const auto process : connections::CodexProcessDiscoveryMonitor::scanCodexProcesses().processIDs)
                        if (auto device = support::processTerminalPath(process)) devices.emplace(*device, std::nullopt);
                    return std::vector<TerminalDevice>(devices.begin(), devices.end());
                };
                const auto result = co_await terminals::GhosttyForegroundMonitor::probe(
                    terminals::GhosttyForegroundMonitor::ProbeEnvironment::production(codexTerminals));
                co_return result.surfaceID;
            };
            auto monitor = std::make_unique<connections::CodexProcessDiscoveryMonitor>(std::move(onChange), discovery);
            monitor->start();
            return monitor;
        };
        return link;
    };
    deps.cursorConnection = [] { return CursorConnection::Dependencies{}; };
    deps.makeForegroundMonitor = [](std::function<void(const terminals::ForegroundProbeResult&)> onChange,
                                    std::function<std::vector<TerminalDevice>()> knownTerminals) {
        return std::make_unique<terminals::GhosttyForegroundMonitor>(
            std::move(onChange), terminals::GhosttyForegroundMonitor::Dependencies::production(std::move(knownTerminals)));
    };
    deps.log = [](const std::string& category, const std::string& text) {
        qCInfo(platform::logCategory(category)).noquote() << QString::fromStdString(text);
    };
    return deps;
}

AudioController::AudioController(bool persistSourcePreference, bool assistanceEnabled, bool prepareCueAudio,
                                 Dependencies dependencies, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)) {
    // 1. Published values and stored fields take their initial values in their declarations.
    // 2.-3. The ledger queue and the ledger's place.
    m_ledgerQueue = m_deps.makeFileWorker ? m_deps.makeFileWorker(kLedgerQueueLabel)
                                          : std::make_unique<SerialWorker>(kLedgerQueueLabel);
    m_ledgerPath = m_deps.ledgerPath;
    // 4.-6. The cue engine, the neutral parameters and an empty registry: declarations.
    // 8. Injected collaborators: kept in m_deps. The Codex link keeps the managed connections.
    // 9. The media reader: the one injected, else the persistent now-playing reader.
    if (m_deps.readMediaOwner) {
        m_readMediaOwner = m_deps.readMediaOwner;
    } else {
        m_automaticMediaReader =
            std::make_unique<handoff::PersistentNowPlayingScout>(m_deps.nowPlayingHelper, kMediaReaderTimeoutSeconds);
        QPointer<AudioController> self(this);
        m_readMediaOwner = [self]() -> QCoro::Task<std::optional<handoff::MediaSourceObservation>> {
            if (!self || !self->m_automaticMediaReader) co_return std::nullopt;
            auto observation = co_await self->m_automaticMediaReader->read();
            co_return observation;
        };
    }
    // 10.-11.
    m_persistSourcePreference = persistSourcePreference;
    publish(m_assistanceEnabled, assistanceEnabled, &AudioController::assistanceEnabledChanged);
    // 12. The live instance restores what earlier runs stored.
    if (m_persistSourcePreference) restorePreferences();
    // 13. The cue engine, only where cues are wanted.
    if (prepareCueAudio) {
        attachCueNodes();
        publish(m_cueAudioPrepared, true, &AudioController::cueAudioPreparedChanged);
        observeCueEngineConfiguration();
        preloadWaterSounds();
        // The other cues are decoded now too: decoding one at its first event, on this thread,
        // would hold up that event and everything queued behind it.
        soundPresentation().preloadEarcons();
    }
    // 14. Neutral sound.
    applyAudioParameters(sound::SnapshotParameters{});
    publish(m_renderedParameters, sound::SnapshotParameters{}, &AudioController::renderedParametersChanged);
    // The connection machines (live instance only), and the views' overview of every connection.
    buildConnectionMachines();
    followConnectionOverview();
    if (!m_persistSourcePreference) return;

    // 15.-28. The live start; each step handles its own failure.
    checkCodexShellConnection();
    cleanUpEarlierCodexHooks();
    checkClaudeCodeHooks();
    checkCursorRelay();
    loadClaudeLedger();
    startEventBridge();
    startClaudeTelemetryBridge();
    startClaudeJournal();
    startManagedCodexBridge();
    if (m_deps.makeForegroundMonitor) {
        QPointer<AudioController> self(this);
        m_foregroundMonitor = m_deps.makeForegroundMonitor(
            [self](const terminals::ForegroundProbeResult& result) {
                if (self) self->handleForegroundProbe(result);
            },
            [self]() { return self ? self->knownTerminalDevices() : std::vector<TerminalDevice>{}; });
        if (m_foregroundMonitor) m_foregroundMonitor->start();
    }
    startCodexProcessDiscovery();
    // A lock takes the sound out of processing when the lock is known: the desktop's own news of it
    // can come before the reader's answer, and the next pass of the following loop a few seconds later.
    if (m_deps.watchExternalAudioLock) {
        QPointer<AudioController> self(this);
        m_deps.watchExternalAudioLock([self] {
            if (self) self->updateAudioLifecycle();
        });
    }
    restoreDesktopConnectionState();
    decideFirstUse();
    startDesktopMaintenance();
}

AudioController::~AudioController() {
    // The connection machines call back into this controller: they go first.
    m_desktopConnection.reset();
    m_cursorConnection.reset();
    m_codexLink.reset();
    // The receivers' threads end here, so none of their callbacks can reach a half-destroyed object.
    m_eventBridge.reset();
    m_claudeTelemetryBridge.reset();
    m_foregroundMonitor.reset();
    // Events of the last moments before quitting are still saved (a save that removing Claude
    // Code cancelled stays cancelled); the worker finishes every write handed to it before its
    // thread ends.
    if (m_pendingLedgerSave != 0 && m_pendingLedgerSave == m_ledgerSaveGeneration) saveLedger();
    m_ledgerQueue.reset();
}

void AudioController::restorePreferences() {
    m_firstUseDefaults = m_deps.preferences;
    if (!m_firstUseDefaults) return;
    m_desktopVerificationSince = m_firstUseDefaults->numberValue("desktopPluginVerificationSince").value_or(0);

    std::set<terminals::AgentConnectionTool> tools;
    if (const auto list = m_firstUseDefaults->listValue("verifiedAgentConnections")) {
        for (const auto& item : *list) {
            if (!item.is_string()) continue;
            if (const auto tool = terminals::agentConnectionToolFromRaw(item.get<std::string>())) tools.insert(*tool);
        }
    }
    publish(m_verifiedTools, tools, &AudioController::verifiedToolsChanged);

    std::set<std::string> excluded;
    if (const auto list = m_firstUseDefaults->listValue("excludedMediaApps")) {
        for (const auto& item : *list) {
            if (item.is_string()) excluded.insert(item.get<std::string>());
        }
    }
    publish(m_excludedMediaApps, excluded, &AudioController::excludedMediaAppsChanged);
}

void AudioController::decideFirstUse() {
    using Disposition = connections::FirstUseProgress::Disposition;
    const auto& store = m_firstUseDefaults;
    const bool returning = (store && store->contains("dailyExperienceEnabled")) ||
                           (store && store->contains("automaticMediaSourceEnabled")) ||
                           m_codexConnectionState.kind != connections::CodexConnectionState::Kind::notInstalled ||
                           m_desktopExperimentEnabled || m_claudeCodeIntegrationEnabled || m_cursorIntegrationEnabled;
    std::optional<Disposition> stored;
    if (store) {
        if (const auto text = store->textValue("firstUseDisposition")) stored = connections::firstUseDispositionFromRaw(*text);
    }
    const Disposition disposition = stored.value_or(returning ? Disposition::returningUser : Disposition::newUser);
    // What was decided holds for this run either way: the next start, reading the same store, comes
    // to the same decision.
    publish(m_firstUse, connections::FirstUseProgress{disposition}, &AudioController::firstUseChanged);
    if (store) saveFirstUseDisposition(disposition);
}

bool AudioController::saveFirstUseDisposition(connections::FirstUseProgress::Disposition disposition) const {
    const std::string raw(connections::toRaw(disposition));
    if (m_firstUseDefaults->setText("firstUseDisposition", raw)) return true;
    log("FirstUse", "first-use state " + raw + " not saved: cannot write " + m_firstUseDefaults->filePath());
    return false;
}

void AudioController::setSystemSleeping(bool sleeping) {
    if (sleeping != m_externalSystemSleeping) logExternal(language::composeText("系统电源 sleeping=%@", {boolText(sleeping)}));
    // After a wake the screen counts as locked until the lock reader says otherwise.
    const bool waking = !sleeping && m_externalSystemSleeping;
    if (waking) m_externalScreenLocked = true;
    m_externalSystemSleeping = sleeping;
    // What the reader knew before the sleep is no answer about now.
    if (waking && m_deps.askExternalAudioLockAfresh) m_deps.askExternalAudioLockAfresh();
    updateAudioLifecycle();
}

void AudioController::updateAudioLifecycle() {
    const auto locked = m_deps.readExternalAudioLock ? m_deps.readExternalAudioLock() : std::optional<bool>{};
    if (locked) {
        m_externalScreenLocked = *locked;
    } else if (m_externalSystemSleeping) {
        m_externalScreenLocked = true;
    }
    // An unknown lock counts as locked.
    const bool suspended = m_externalSystemSleeping || m_externalScreenLocked.value_or(true);
    if (suspended == m_externalAudioSuspended) return;
    m_externalAudioSuspended = suspended;
    const char* lockText = m_externalScreenLocked ? boolText(*m_externalScreenLocked) : "unknown";
    logExternal(language::composeText("音频生命周期 suspended=%@ sleeping=%@ locked=%@",
                                      {boolText(suspended), boolText(m_externalSystemSleeping), lockText}));
    if (suspended) {
        invalidateMediaReader();
        stopExternalSession(true);
        m_latestConfirmedMediaOwner.reset();
    }
    resetFollowingCounters();
    if (m_externalReleaseBlocked) {
        setExternalStatus(ExternalAudioConnectionStatus::Phase::releaseBlocked, kReleaseBlockedMessage);
        publish(m_automaticSourceStatus, QString::fromUtf8(kReleaseBlockedMessage),
                &AudioController::automaticSourceStatusChanged);
    } else if (m_assistanceEnabled && m_automaticSourceEnabled &&
               m_externalConnectionStatus.phase != ExternalAudioConnectionStatus::Phase::failed) {
        setExternalStatus(ExternalAudioConnectionStatus::Phase::waiting,
                          suspended ? "系统睡眠或锁定期间保留原声，解锁后自动接入。" : "系统已恢复，等待重新确认音源。");
    }
    refreshHasVerifiedExternalAudio();
}

void AudioController::shutdown() {
    // A fade to neutral still running would otherwise stop the session and pause the engine after
    // this stop, while the application quits.
    if (m_sound) m_sound->cancelSuspension();
    m_automaticSourceGeneration = 0;  // ends the following loop at its next wake
    invalidateMediaReader();
    stopExternalSession(false);
}

void AudioController::log(const std::string& category, const std::string& text) const {
    if (m_deps.log) m_deps.log(category, text);
}

void AudioController::onMainThread(std::function<void(AudioController&)> work) {
    QPointer<AudioController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, work = std::move(work)] {
            if (self) work(*self);
        },
        Qt::QueuedConnection);
}

}  // namespace quorvin::controller
