/*
 * Starts, pauses and ends the guide's sample playback while holding the live system in preview
 * mode. Starting switches assistance off and waits for the user's media to pause before the song
 * begins; leaving fades in timed steps, then stops the player and hands assistance back. A global
 * pointer names the instance whose fade is running, so a start or exit on another instance can
 * complete it first.
 */
#include "app/guide/GuideAudition.h"

#include <algorithm>
#include <cmath>

namespace quorvin::guide {

namespace {
QPointer<GuideAudition> g_current;
}

GuideAudition::GuideAudition(std::unique_ptr<GuideScheduler> scheduler, QObject* parent)
    : QObject(parent), m_scheduler(scheduler ? std::move(scheduler) : makeQtGuideScheduler()) {}

GuideAudition::~GuideAudition() {
    cancelStartTask();
    cancelExitTask();
}

GuideAudition* GuideAudition::current() { return g_current.data(); }

void GuideAudition::finishPendingExit() {
    if (g_current && g_current->m_cancelExit) {
        // Called through a copy because finish() clears m_cancelExit, which would destroy the
        // closure while it runs.
        const auto cancelExit = g_current->m_cancelExit;
        cancelExit();
    }
}

void GuideAudition::setStarting(bool starting) {
    if (m_starting == starting) return;
    m_starting = starting;
    emit startingChanged();
}

void GuideAudition::cancelStartTask() {
    m_startTask = 0;
}

void GuideAudition::cancelExitTask() {
    if (m_exitTask != 0) m_scheduler->cancel(m_exitTask);
    m_exitTask = 0;
}

void GuideAudition::start(ExperiencePlayer& player, const GuideLiveSystem& live) {
    // Must come first: finishing an old exit switches preview mode off and would undo the settings
    // below.
    finishPendingExit();
    if (m_starting) return;
    live.setExperiencePreviewActive(true);
    live.setAssistanceEnabled(false);
    setStarting(true);
    // The number identifies this request. If request 4 is paused and 5 begins, the late callback
    // of 4 no longer matches and starts nothing.
    const auto task = ++m_startGeneration;
    m_startTask = task;
    QPointer<GuideAudition> self(this);
    QPointer<ExperiencePlayer> target(&player);
    live.pauseMediaForExperiencePreview([self, target, task] {
        if (!self || self->m_startTask != task) return;
        self->m_startTask = 0;
        self->setStarting(false);
        if (target) target->startMusic();
    });
}

void GuideAudition::pause(ExperiencePlayer& player) {
    cancelStartTask();
    setStarting(false);
    player.cancelGuideCue();
    player.setExplicitlyPaused(true);
    player.pauseMusic();
    player.pauseNarration();
}

void GuideAudition::exit(ExperiencePlayer& player, const GuideLiveSystem& live) {
    if (m_exitTask != 0) return;
    cancelStartTask();
    setStarting(false);
    if (!player.beginExitFade()) {
        finish(player, live);
        return;
    }
    finishPendingExit();
    g_current = this;
    QPointer<GuideAudition> self(this);
    QPointer<ExperiencePlayer> target(&player);
    m_cancelExit = [self, target, live] {
        if (self && target) self->finish(*target, live);
    };
    exitStep(target, live);
}

void GuideAudition::exitStep(QPointer<ExperiencePlayer> player, GuideLiveSystem live) {
    // This timer has fired, so its id is dropped before finish() could try to cancel it.
    m_exitTask = 0;
    if (!player) return;
    const auto started = player->exitFadeStarted();
    if (!started) {
        finish(*player, live);
        return;
    }
    double t = (player->clock() - *started) / kExitFadeSeconds;
    t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    if (auto* effects = player->effects(); effects && !effects->persistSourcePreference() && effects->cueAudioPrepared()) {
        // The squared curve drops quickly at first: halfway, at t = 0.5, a quarter of the cue gain
        // remains.
        effects->setCueOutputVolume(std::clamp(float((1 - t) * (1 - t)) * player->cueOutputGain(), 0.0f, 1.0f));
    }
    if (t < 1) {
        QPointer<GuideAudition> self(this);
        m_exitTask = m_scheduler->after(kExitFadeStepSeconds, [self, player, live] {
            if (self) self->exitStep(player, live);
        });
        return;
    }
    player->stop();
    finish(*player, live);
}

void GuideAudition::finish(ExperiencePlayer& player, const GuideLiveSystem& live) {
    cancelExitTask();
    m_cancelExit = nullptr;
    if (g_current == this) g_current = nullptr;
    cancelStartTask();
    setStarting(false);
    player.stop();
    // A repeated finish() finds the preview inactive and leaves the assistance setting alone.
    if (live.experiencePreviewActive()) {
        live.setExperiencePreviewActive(false);
        live.setAssistanceEnabled(live.narrativeEnabled());
    }
}

}  // namespace quorvin::guide
