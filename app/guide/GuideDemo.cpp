/*
 * Runs the scripted handoff as a state machine over a plain value, with two clocks and three
 * deadlines. Operations stop the clocks, change phase, scene or attention, and start the clocks
 * again under the new state, so elapsed time is banked before the rules for running change. Time
 * moves forward through tick, which fires due deadlines in order and lets each one set up the
 * next. The reading half derives the player's instruction and the drawn frames from that state
 * without changing it.
 */
#include "app/guide/GuideDemo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace quorvin::guide {

using handoff::MediaMode;

namespace {

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }
double smoothstep(double x) { return x * x * (3 - 2 * x); }

}  // namespace

// The small subtraction absorbs floating point noise: 4.2 gives 5, but 4.0000005 gives 4 instead
// of flashing 5.
int guideRoundedSeconds(double remaining) {
    const double whole = std::ceil(remaining - 0.000001);
    // Written as a negated comparison so that NaN, which fails every ordering test, also ends up
    // as 0.
    if (!(whole > 0)) return 0;
    return whole >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(whole);
}

int guideCappedSeconds(double remaining) { return std::min(guideRoundedSeconds(remaining), 5); }

// --- clocks ---

double GuideDemo::filmClock(double now) const {
    // Position banked at the last stop plus the time since the last start; a `now` before the
    // start counts as zero, so the clock does not run backwards.
    return filmPosition + (filmStartedAt ? std::max(0.0, now - *filmStartedAt) : 0.0);
}

double GuideDemo::workClock(double now) const {
    return workPosition + (workStartedAt ? std::max(0.0, now - *workStartedAt) : 0.0);
}

// Banks both clocks. The positions must be computed before the start times are cleared, since the
// clock functions read them. Stopping twice is harmless: the second call adds nothing.
void GuideDemo::stopClocks(double now) {
    filmPosition = filmClock(now);
    workPosition = workClock(now);
    filmStartedAt.reset();
    workStartedAt.reset();
}

// Overwrites the start times without banking, so callers stop the clocks first or the time already
// run would be lost. Phase, scene, attention and `running` must hold their new values by now,
// because they decide which clock starts.
void GuideDemo::startClocks(double now) {
    if (mediaPolicy().filmPlaying) filmStartedAt = now;
    if (running && attention == Attention::ai && phase != Phase::preparing) workStartedAt = now;
}

// --- cycle ---

void GuideDemo::reset(bool shouldRun, double now) {
    // The film position is banked and kept, so a new cycle goes on where the film stood, while the
    // work clock returns to zero below. completionGeneration is not touched either, so it can
    // serve as a running count.
    stopClocks(now);
    ++generation;
    workDeadline.reset();
    sendDeadline.reset();
    navigationDeadline.reset();
    navigationLastTick.reset();
    navigationExpansionBudget.reset();
    seconds.reset();
    frozen.reset();
    pendingResume.reset();
    running = shouldRun;
    phase = Phase::preparing;
    scene = Scene::media;
    attention = Attention::ai;
    sent = false;
    workPosition = 0;
}

void GuideDemo::stop(double now) {
    reset(false, now);
    // reset leaves the phase at preparing even when nothing is to run, hence the correction here.
    phase = Phase::idle;
}

// Leaves preparing in one of two ways: a resume that was waiting gets its phase and remaining
// times back, otherwise the first turn starts with 4 seconds of work. Repeated calls do nothing,
// because the phase is no longer preparing.
void GuideDemo::mediaPrepared(int givenGeneration, bool force, double now) {
    if (!generationHolds(givenGeneration, force) || !running || phase != Phase::preparing) return;
    stopClocks(now);
    if (pendingResume) {
        const Frozen record = *pendingResume;
        restore(record, now);
        pendingResume.reset();
    } else {
        phase = Phase::working;
        workDeadline = now + kFirstTurnSeconds;
    }
    startClocks(now);
}

// Restarts the cycle for the new mode but keeps whether the demo was running, paused or idle. The
// old phase has to be read first, since reset overwrites it.
void GuideDemo::setMedia(MediaMode mode, bool autoStart, double now) {
    if (mode == media) return;
    const bool wasRunning = running;
    const Phase oldPhase = phase;
    stopClocks(now);
    media = mode;
    reset(wasRunning, now);
    if (oldPhase == Phase::paused) {
        // A later resume starts the new content from its preparation.
        phase = Phase::paused;
        // reset has dropped the old record, and resume refuses to work without one. No times are
        // kept, as those of the previous sample no longer apply.
        frozen = Frozen{Phase::preparing, std::nullopt, std::nullopt, std::nullopt};
    } else if (wasRunning) {
        // Uses the generation reset has just bumped. Without autoStart the demo stays in preparing
        // until mediaPrepared is called.
        if (autoStart) mediaPrepared(generation, true, now);
    } else {
        phase = Phase::idle;
    }
}

void GuideDemo::clearNavigation() {
    navigationDeadline.reset();
    navigationLastTick.reset();
    navigationExpansionBudget.reset();
    seconds.reset();
}

void GuideDemo::confirmHandoff(double now) {
    if (!running || phase != Phase::human) return;
    stopClocks(now);
    // A banner callback still holding the earlier number is ignored from here on.
    ++generation;
    workDeadline.reset();
    clearNavigation();
    phase = Phase::sending;
    sent = true;
    sendDeadline = now + kSendSeconds;
    // Neither clock starts here: the policy holds the film during sending, and attention stays
    // with the human until the send deadline fires.
    startClocks(now);
}

// Does at once what the navigation deadline would do later, and also works from cancelled, where
// no deadline is left. On a return the work deadline stays, so the AI's turn goes on while the
// film is back in front.
void GuideDemo::handoffNow(int givenGeneration, bool force, double now) {
    if (!generationHolds(givenGeneration, force) || !running) return;
    if (phase != Phase::countdown && phase != Phase::cancelled && phase != Phase::returning) return;
    stopClocks(now);
    if (phase == Phase::returning) {
        phase = Phase::resumed;
        scene = Scene::media;
    } else {
        attention = Attention::human;
        scene = Scene::work;
        phase = Phase::human;
    }
    clearNavigation();
    startClocks(now);
}

// Drops the countdown but leaves scene and attention alone. After a cancelled return the work
// deadline still runs, and when it fires the user, still at the AI's window, goes straight to the
// human phase.
void GuideDemo::cancelCountdown(int givenGeneration, bool force, double now) {
    if (!generationHolds(givenGeneration, force) || !running) return;
    if (phase != Phase::returning && phase != Phase::countdown) return;
    stopClocks(now);
    phase = phase == Phase::returning ? Phase::returnCancelled : Phase::cancelled;
    clearNavigation();
    startClocks(now);
}

// Turns deadlines into remaining times, so a pause of any length costs nothing: a work deadline of
// 104 paused at 101.5 keeps 2.5, and a resume at 200 sets it to 202.5.
void GuideDemo::pause(double now) {
    if (!running) return;
    stopClocks(now);
    // While a resume waits for its media the live phase is just preparing and the deadlines are
    // empty, so the waiting record is the one worth keeping.
    if (pendingResume) {
        frozen = pendingResume;
    } else {
        const auto remaining = [now](const std::optional<double>& deadline) -> std::optional<double> {
            if (!deadline) return std::nullopt;
            return std::max(0.0, *deadline - now);
        };
        frozen = Frozen{phase, remaining(workDeadline), remaining(sendDeadline), remaining(navigationDeadline)};
    }
    pendingResume.reset();
    ++generation;
    workDeadline.reset();
    sendDeadline.reset();
    clearNavigation();
    running = false;
    phase = Phase::paused;
}

// Three outcomes: a record frozen in preparing goes through preparation again, any other record is
// restored at once if the media is ready, and otherwise it waits in pendingResume.
void GuideDemo::resume(bool mediaReady, double now) {
    if (phase != Phase::paused || !frozen) return;
    const Frozen record = *frozen;
    frozen.reset();
    ++generation;
    running = true;
    if (record.phase == Phase::preparing) {
        phase = Phase::preparing;
        if (mediaReady) {
            mediaPrepared(generation, true, now);
            return;
        }
    } else if (mediaReady) {
        restore(record, now);
    } else {
        // The view's media check calls mediaPrepared later, which restores the record.
        pendingResume = record;
        phase = Phase::preparing;
    }
    startClocks(now);
}

void GuideDemo::restore(const Frozen& record, double now) {
    phase = record.phase;
    workDeadline = record.work ? std::optional(now + *record.work) : std::nullopt;
    sendDeadline = record.send ? std::optional(now + *record.send) : std::nullopt;
    if (record.navigation) {
        const double r = *record.navigation;
        navigationDeadline = now + r;
        navigationLastTick = now;
        // The remaining time becomes the budget again, because the banner opens anew after a pause
        // and its opening must not eat into the countdown.
        navigationExpansionBudget = r;
        seconds = guideCappedSeconds(r);
    } else {
        clearNavigation();
    }
}

// Called once the banner is on screen: the countdown starts over from its full budget, so the
// opening takes no time from the user. The budget is spent by this, which makes a second call for
// the same countdown do nothing.
void GuideDemo::startNavigationCountdown(int givenGeneration, bool force, double now) {
    if (!generationHolds(givenGeneration, force) || !running) return;
    if (!navigationDeadline || !navigationExpansionBudget) return;
    const double budget = *navigationExpansionBudget;
    navigationDeadline = now + budget;
    navigationLastTick = now;
    seconds = guideRoundedSeconds(budget);
    navigationExpansionBudget.reset();
}

// Takes the time of the deadline that led here, which can lie before the current time when a tick
// comes late.
void GuideDemo::beginNavigationCountdown(double t) {
    navigationDeadline = t + kNavigationSeconds;
    navigationLastTick = t;
    navigationExpansionBudget = kNavigationSeconds;
    seconds = int(kNavigationSeconds);
}

void GuideDemo::fireSend(double t) {
    // The film stops at t; the work clock of the previous turn is discarded.
    filmPosition = filmClock(t);
    filmStartedAt.reset();
    workStartedAt.reset();
    sendDeadline.reset();
    attention = Attention::ai;
    workPosition = 0;
    workDeadline = t + kLaterTurnSeconds;
    // Only a film needs the user to watch, so only video leads back to the media by countdown. In
    // the other modes the scene stays at the AI's window.
    if (media == MediaMode::video) {
        phase = Phase::returning;
        beginNavigationCountdown(t);
    } else {
        phase = Phase::resumed;
    }
    startClocks(t);
}

void GuideDemo::fireWork(double t) {
    stopClocks(t);
    workDeadline.reset();
    attention = Attention::human;
    ++completionGeneration;
    // Hovering can hold a return countdown beyond the work deadline, so one may still be open when
    // the turn ends.
    clearNavigation();
    if (scene == Scene::work) {
        phase = Phase::human;   // the user is already at the AI's window
    } else {
        phase = Phase::countdown;
        beginNavigationCountdown(t);
    }
    startClocks(t);
}

void GuideDemo::fireNavigation(double t) {
    if (phase != Phase::countdown && phase != Phase::cancelled && phase != Phase::returning) {
        // Never held in another phase; dropped so that the tick still finishes.
        clearNavigation();
        return;
    }
    stopClocks(t);
    if (phase == Phase::returning) {
        scene = Scene::media;
        phase = Phase::resumed;
    } else {
        scene = Scene::work;
        attention = Attention::human;
        phase = Phase::human;
    }
    clearNavigation();
    startClocks(t);
}

// Catches up after a late call by firing each deadline at its own time, not at `now`. With work
// due at 104 and a tick at 110, work fires at 104, the countdown it opens ends at 109, and the
// demo lands in human within one call. Each firing clears its own deadline, so the loop ends.
void GuideDemo::tick(bool hovering, double now) {
    if (!running) return;
    if (navigationDeadline) {
        // Pushes the deadline by exactly the time since the last tick, so the countdown stands
        // still under the pointer.
        if (hovering) *navigationDeadline += std::max(0.0, now - navigationLastTick.value_or(now));
        navigationLastTick = now;
    }
    for (;;) {
        // Earliest first; on equal times send before work before navigation.
        enum class Which { none, send, work, navigation } which = Which::none;
        double earliest = 0;
        const auto consider = [&](const std::optional<double>& deadline, Which kind) {
            if (deadline && (which == Which::none || *deadline < earliest)) {
                which = kind;
                earliest = *deadline;
            }
        };
        consider(sendDeadline, Which::send);
        consider(workDeadline, Which::work);
        consider(navigationDeadline, Which::navigation);
        if (which == Which::none || earliest > now) break;
        switch (which) {
        case Which::send: fireSend(earliest); break;
        case Which::work: fireWork(earliest); break;
        case Which::navigation: fireNavigation(earliest); break;
        case Which::none: break;
        }
    }
    if (navigationDeadline) {
        seconds = guideCappedSeconds(*navigationDeadline - now);
        // A countdown opened inside the loop carries an earlier tick time; moving it to `now`
        // keeps the next hover from counting that stretch.
        navigationLastTick = now;
    }
}

// --- reading ---

GuideDemo::Phase GuideDemo::effectivePhase() const { return pendingResume ? pendingResume->phase : phase; }

// Also looks through a pause, so the conversation keeps showing the turn it was paused in.
GuideDemo::Phase GuideDemo::conversationPhase() const {
    if (pendingResume) return pendingResume->phase;
    if (frozen) return frozen->phase;
    return phase;
}

GuideDemo::MediaPolicy GuideDemo::mediaPolicy() const {
    MediaPolicy policy;
    policy.mode = media;
    // Set before the activity check, so the AI window stays in front while the demo is paused.
    policy.workVisible = media == MediaMode::music && attention == Attention::human && scene == Scene::work;
    const bool active = running && phase != Phase::idle && phase != Phase::paused;
    if (!active) return policy;
    const Phase effective = effectivePhase();
    if (effective == Phase::sending ||
        (media == MediaMode::video && (effective == Phase::returning || effective == Phase::returnCancelled))) {
        policy.wantsMusic = media == MediaMode::music;
        return policy;
    }
    // The countdown phase still counts as foreground, since the scene is media until the user is
    // taken away; film and narration go on until then.
    const bool foreground = scene == Scene::media || attention == Attention::ai;
    policy.wantsMusic = media == MediaMode::music || foreground;
    policy.wantsNarration = media == MediaMode::podcast && foreground;
    // Tests the real phase, not the effective one, so the film holds still while a resume waits
    // for its media.
    policy.filmPlaying = media == MediaMode::video && foreground && phase != Phase::preparing;
    return policy;
}

// Each reply line grows by one progress value from 0 to 1 that drives width, height, gap and
// opacity together. Line k starts at 0.35 + 1.1k seconds of the work clock and takes 1.05: the
// second runs from 1.45 to 2.5. Fully grown, the lines sit at 0, 14 and 28 and the reply is 33
// high.
GuideConversationFrame GuideDemo::conversationFrame(bool reduceMotion, double now) const {
    const Phase p = conversationPhase();
    const double e = std::max(0.0, workClock(now));
    GuideConversationFrame frame;
    frame.sent = sent;
    frame.sending = p == Phase::sending;
    frame.working = attention == Attention::ai;
    const bool shown = sent && p != Phase::sending;
    const bool animates = attention == Attention::ai && !reduceMotion && shown;
    std::array<double, 3> q{};
    for (int k = 0; k < 3; ++k) {
        q[k] = animates ? smoothstep(clamp01((e - 0.35 - 1.1 * k) / 1.05)) : (shown ? 1.0 : 0.0);
    }
    static constexpr std::array<double, 3> kWidths{164, 126, 150};
    double y = 0;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            const auto& previous = frame.replyLines.back();
            y = previous.y + previous.height + 9 * q[k];
        }
        frame.replyLines.push_back({k, kWidths[k] * q[k], y, 5 * q[k], q[k]});
    }
    frame.replyHeight = frame.replyLines.back().y + frame.replyLines.back().height;
    return frame;
}

double GuideConversationFrame::contentOffset(double bubbleHeight, double viewportHeight) const {
    if (!sent) return 0;
    // The gap grows with the first line's height, reaching 12 at full height 5, so the bubble does
    // not jump when the reply begins.
    const double gap = replyLines.empty() ? 0.0 : 12 * clamp01(replyLines.front().height / 5);
    return std::max(0.0, viewportHeight) - (replyHeight + std::max(0.0, bubbleHeight) + gap);
}

// Three lines type in one after another, 0.65 seconds each, then every 1.6 second cycle scrolls up
// one row of 13 and types a new line at the bottom. A cycle ends exactly where the next begins,
// with ids moved on by one.
std::vector<GuideAIWorkFrame::Line> GuideAIWorkFrame::lines() const {
    if (reduceMotion) return {{0, 132, 0, 1}, {1, 110, 13, 1}, {2, 84, 26, 1}};
    const double t = std::isfinite(elapsed) ? std::max(0.0, elapsed) : 0.0;
    if (t < 1.95) {
        return {{0, 132 * clamp01(t / 0.65), 0, 1},
                {1, 110 * clamp01((t - 0.65) / 0.65), 13, 1},
                {2, 84 * clamp01((t - 1.3) / 0.65), 26, 1}};
    }
    static constexpr std::array<double, 5> kWidths{132, 110, 84, 120, 100};
    const double u = (t - 1.95) / 1.6;
    const double whole = std::floor(u);
    const double c = (u - whole) * 1.6;
    const double f = smoothstep(std::min(2 * c, 1.0));
    const double g = clamp01((c - 0.5) / 0.8);
    // Work clocks run for seconds, never long enough for the line count to leave an int.
    const int n = int(std::min(whole, 1.0e9));
    const auto width = [](int id) { return kWidths[std::size_t(id % 5)]; };
    return {{n, width(n), -13 * f, 1 - f},
            {n + 1, width(n + 1), 13 * (1 - f), 1},
            {n + 2, width(n + 2), 13 * (2 - f), 1},
            {n + 3, width(n + 3) * g, 13 * (3 - f), 1}};
}

}  // namespace quorvin::guide
