// The Linux implementations of the coordinator's collaborators.
#include "app/handoff/AgentNavigation.h"
#include "app/handoff/BasicNarrativeController.h"
#include "app/handoff/MediaHelperCommand.h"
#include "app/handoff/NowPlayingSnapshot.h"
#include "app/handoff/PersistentNowPlayingScout.h"
#include "app/handoff/SessionWatcher.h"
#include "app/platform/DesktopAppearance.h"
#include "app/terminals/ActiveWindowTerminals.h"
#include "app/terminals/ApplicationWorkspace.h"
#include "app/terminals/TerminalNavigation.h"

#include <chrono>
#include <cstdlib>
#include <qcoro/qcorofuture.h>

namespace quorvin::handoff {

BasicNarrativeController::Dependencies BasicNarrativeController::Dependencies::production(
    std::string helper, MakeReminderPanel makeReminderPanel) {
    Dependencies deps;
    deps.helper = std::move(helper);
    deps.makeReminderPanel = std::move(makeReminderPanel);
    auto watcher = std::make_shared<SessionWatcher>();
    deps.sessionWatcher = watcher;
    // An unreadable lock state counts as unlocked.
    deps.screenLocked = [watcher] { return watcher->locked().value_or(false); };
    // GNOME's animations switch, as the desktop portal publishes it and the views follow it.
    deps.reduceMotion = [] { return platform::DesktopAppearance::shared().reduceMotion(); };
    deps.clock = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    deps.activateMediaApplication = [](std::string application) -> QCoro::Task<bool> {
        const bool activated = co_await activateApplication(std::move(application),
                                                            *terminals::ApplicationWorkspace::system(),
                                                            QDBusConnection::sessionBus());
        co_return activated;
    };
    deps.navigateToAgent = [](Agent agent) -> QCoro::Task<bool> {
        // One navigator for the whole process; it outlives every navigation awaited on it.
        static auto* const navigation = new terminals::TerminalNavigation();
        const bool accepted = co_await handoff::navigateToAgent(std::move(agent), *navigation,
                                                    *terminals::ApplicationWorkspace::system(),
                                                    QDBusConnection::sessionBus());
        co_return accepted;
    };
    deps.canNavigate = [](const Agent& agent) {
        const char* display = std::getenv("DISPLAY");
        const bool windowUnknown =
            agent.terminal && terminals::ActiveWindowTerminals::system()->windowUnknown({*agent.terminal, agent.application});
        return canNavigateToAgent(agent, display != nullptr && *display != '\0', windowUnknown);
    };
    deps.useScoutReader();
    deps.send = sendMediaCommand;
    deps.sleep = BasicNarrativeController::monotonicSleep;
    return deps;
}

void BasicNarrativeController::Dependencies::useScoutReader() {
    // The owner right before a pause or resume, from a long-lived helper of the coordinator's own:
    // one request line on a running process instead of a process start (and a reading of the whole
    // audio graph) on the way to the player.
    auto reader = std::make_shared<PersistentNowPlayingScout>(helper, kSnapshotDeadlineSeconds);
    readMedia = [reader](std::string) -> QCoro::Task<std::optional<MediaSourceObservation>> {
        const auto keep = reader;  // the coroutine's own reference, whatever becomes of the closure
        auto future = keep->read(nullptr, PersistentNowPlayingScout::Scope::ownerOnly);
        auto observation = co_await future;
        co_return observation;
    };
    // A read in flight gives nothing; the coordinator's new generation drops it anyway.
    stopMediaReader = [reader] { reader->invalidate(); };
}

}  // namespace quorvin::handoff
