/*
 * Connects the scripted demo to the player, the banner, the preview and the window. Button
 * presses, window reports and player signals change the demo through changeDemo, which compares it
 * with its earlier value and, on a difference, publishes texts, presents or dismisses the banner
 * and starts or stops the loop. The loop is a chain of scheduled passes that runs while the demo
 * page is open and the demo is running; each pass ticks the demo and schedules the next. The
 * player's policy is not part of that chain: handlers send it themselves after their change.
 */
#include "app/guide/GuideFlowController.h"

#include "app/sound/SessionEnvironment.h"

#include <QVariantList>

namespace quorvin::guide {

using handoff::MediaMode;
using terminals::AgentConnectionTool;

namespace {

// A string view need not end in a null character, so its length is passed along.
QString text(std::string_view raw) { return QString::fromUtf8(raw.data(), int(raw.size())); }
QVariantList lineList(const std::vector<GuideAIWorkFrame::Line>& lines) {
    QVariantList list;
    for (const auto& line : lines)
        list.append(QVariantMap{{"id", line.id}, {"width", line.width}, {"y", line.y}, {"opacity", line.opacity}});
    return list;
}

QVariantList lineList(const std::vector<GuideConversationFrame::Line>& lines) {
    QVariantList list;
    for (const auto& line : lines)
        list.append(QVariantMap{{"id", line.id}, {"width", line.width}, {"y", line.y}, {"height", line.height},
                                {"opacity", line.opacity}});
    return list;
}

}  // namespace

// An empty clock or scheduler is replaced by the real one. Choosing among tools is ruled out in
// just one case: a guide opened for the connection alone with its tool already given.
GuideFlowController::GuideFlowController(GuideFlowDependencies dependencies, std::unique_ptr<ExperiencePlayer> player,
                                         std::unique_ptr<GuideAudition> audition, QObject* parent)
    : QObject(parent),
      m_clock(dependencies.clock ? std::move(dependencies.clock) : std::function<double()>(sound::uptimeSeconds)),
      m_scheduler(dependencies.scheduler ? std::move(dependencies.scheduler) : makeQtGuideScheduler()),
      m_banner(std::move(dependencies.banner)),
      m_live(std::move(dependencies.live)),
      m_recordFirstUseCompleted(std::move(dependencies.recordFirstUseCompleted)),
      m_closeWindow(std::move(dependencies.closeWindow)),
      m_openMain(std::move(dependencies.openMain)),
      m_reduceMotion(dependencies.reduceMotion),
      m_connectionOnly(dependencies.connectionOnly),
      m_allowsToolSelection(!dependencies.initialTool || !dependencies.connectionOnly),
      m_player(std::move(player)),
      m_audition(std::move(audition)) {
    m_journey.stage = m_connectionOnly ? OnboardingJourney::Stage::connection : OnboardingJourney::Stage::experience;
    m_journey.selectedTool = dependencies.initialTool;
    connect(m_player.get(), &ExperiencePlayer::errorChanged, this, &GuideFlowController::playerErrorChanged);
    // The first button and the media card also follow the player's error and the preview's start.
    connect(m_player.get(), &ExperiencePlayer::errorChanged, this, &GuideFlowController::publishDemo);
    connect(m_audition.get(), &GuideAudition::startingChanged, this, &GuideFlowController::publishDemo);
    connect(m_player.get(), &ExperiencePlayer::guideReadyChanged, this, &GuideFlowController::markMediaPrepared);
    // The cue has several phases, but only the change between idle and active matters here. When
    // it ends on a running demo page, the policy is sent again so that the player returns to what
    // the demo wants by then.
    connect(m_player.get(), &ExperiencePlayer::guideCuePhaseChanged, this, [this] {
        const bool active = m_player->guideCuePhase() != ExperiencePlayer::GuideCuePhase::idle;
        if (active == m_cueActive) return;
        m_cueActive = active;
        if (!active && onDemoPage() && m_demo.running) sendPolicy();
    });
    // Records what a view reads at the start, so the first publishDemo announces real changes and
    // not every text.
    m_published = {mediaText(), captionTitle(), captionDetail(), statusLine(), mediaCardTitle(), firstButton()};
}

// The scheduled pass captures `this`, so it must not outlive the controller.
GuideFlowController::~GuideFlowController() {
    if (m_loop != 0) m_scheduler->cancel(m_loop);
}

bool GuideFlowController::onDemoPage() const {
    return m_journey.stage == OnboardingJourney::Stage::experience && m_journey.page == OnboardingJourney::Page::experience;
}

bool GuideFlowController::showsToolDetail() const {
    return m_journey.stage == OnboardingJourney::Stage::connection && m_journey.selectedTool.has_value();
}

// Keeps a copy from before the operation, so handlers need not know whether a guard in the demo
// refused the change: an unchanged demo has no further effects.
template <typename Operation>
void GuideFlowController::changeDemo(Operation operation) {
    const GuideDemo before = m_demo;
    operation(m_demo);
    afterDemoChange(before);
}

void GuideFlowController::afterDemoChange(const GuideDemo& before) {
    if (m_demo == before) return;
    if (m_demo.media != before.media) {
        // A new sample: the banner and a running cue belong to the old one.
        resetBanner();
        setHandoffHovering(false);
        m_player->cancelGuideCue();
        m_player->setMode(m_demo.media);
        sendPolicy();
        // If the player is already ready this starts the demo through a nested changeDemo. The
        // nested call's earlier copy already has the new mode, so it does not enter this branch
        // again.
        markMediaPrepared();
    }
    publishDemo();
    syncBanner();
    updateLoop();
}

// demoChanged goes out on each call, while the texts and the button have their own signals that
// fire on a real difference. During a countdown the demo changes with nearly every pass, and
// bindings to an unchanged caption are spared the work.
void GuideFlowController::publishDemo() {
    emit demoChanged();
    const auto publish = [this](auto& last, auto current, void (GuideFlowController::*changed)()) {
        if (current == last) return;
        // Stored before the signal, so a slot that leads back into publishDemo does not announce
        // the same value twice.
        last = std::move(current);
        emit(this->*changed)();
    };
    publish(m_published.media, mediaText(), &GuideFlowController::mediaChanged);
    publish(m_published.captionTitle, captionTitle(), &GuideFlowController::captionTitleChanged);
    publish(m_published.captionDetail, captionDetail(), &GuideFlowController::captionDetailChanged);
    publish(m_published.statusLine, statusLine(), &GuideFlowController::statusLineChanged);
    publish(m_published.mediaCardTitle, mediaCardTitle(), &GuideFlowController::mediaCardTitleChanged);
    publish(m_published.firstButton, firstButton(), &GuideFlowController::firstButtonChanged);
}

// The floating state is derived from other members, so it is compared before and after. The loop
// is updated last because leaving the demo page must stop it and arriving may start it.
void GuideFlowController::setJourney(const OnboardingJourney& journey) {
    if (journey == m_journey) return;
    const bool wasFloating = floating();
    m_journey = journey;
    emit journeyChanged();
    if (floating() != wasFloating) emit floatingChanged();
    syncBanner();
    updateLoop();
}

void GuideFlowController::setPinConnection(bool pin) {
    if (pin == m_pinConnection) return;
    const bool wasFloating = floating();
    m_pinConnection = pin;
    emit pinConnectionChanged();
    if (floating() != wasFloating) emit floatingChanged();
}

void GuideFlowController::setHandoffHovering(bool hovering) {
    if (hovering == m_handoffHovering) return;
    m_handoffHovering = hovering;
    emit handoffHoveringChanged();
}

// Leaves m_bannerKey alone, as syncBanner keeps that in step with the demo. Clearing m_bannerShown
// tells a later syncBanner that there is nothing to dismiss.
void GuideFlowController::resetBanner() {
    if (m_banner) m_banner->reset();
    m_bannerShown = false;
}

// --- journey ---

void GuideFlowController::advance() {
    auto journey = m_journey;
    if (journey.page == OnboardingJourney::Page::welcome) journey.page = OnboardingJourney::Page::experience;
    else journey.stage = OnboardingJourney::Stage::connection;
    setJourney(journey);
}

// Stops the demo before the page changes. In the connection stage this clears the chosen tool and
// stays in that stage; otherwise it leads to the welcome page.
void GuideFlowController::goBack() {
    const double t = now();
    changeDemo([t](GuideDemo& demo) { demo.stop(t); });
    m_audition->pause(*m_player);
    resetBanner();
    setHandoffHovering(false);
    auto journey = m_journey;
    if (journey.stage == OnboardingJourney::Stage::connection) journey.selectedTool.reset();
    else journey.page = OnboardingJourney::Page::welcome;
    setJourney(journey);
}

// The common way out for skipping, hiding, minimising and completing. Unlike a pause it drops the
// remaining times, so continuing afterwards begins a new cycle.
void GuideFlowController::stopExperience() {
    const double t = now();
    changeDemo([t](GuideDemo& demo) { demo.stop(t); });
    resetBanner();
    setHandoffHovering(false);
    m_audition->exit(*m_player, m_live);
}

// The page comes first: from the welcome page, advance puts the demo page in front, and the change
// that sets the demo running then finds the conditions for starting the loop.
void GuideFlowController::startExperience() {
    advance();
    continueExperience();
}

void GuideFlowController::skipToConnection() {
    stopExperience();
    auto journey = m_journey;
    journey.stage = OnboardingJourney::Stage::connection;
    setJourney(journey);
}

void GuideFlowController::backToToolList() {
    if (!m_allowsToolSelection) return;
    auto journey = m_journey;
    journey.selectedTool.reset();
    setJourney(journey);
}

// An unknown name changes nothing and sends no signal. Choosing the same tool again leaves the
// journey as it is but still emits toolChosen.
void GuideFlowController::chooseTool(const QString& rawTool) {
    const auto tool = terminals::agentConnectionToolFromRaw(rawTool.toStdString());
    if (!tool) return;
    auto journey = m_journey;
    journey.selectedTool = tool;
    setJourney(journey);
    emit toolChosen(rawTool);
}

void GuideFlowController::complete() {
    if (m_completed) return;
    // Set before any signal or callback, so a second call, even one made from inside them, returns
    // at once and nothing is recorded or opened twice.
    m_completed = true;
    emit completedChanged();
    stopExperience();
    if (!m_connectionOnly && m_recordFirstUseCompleted) m_recordFirstUseCompleted();
    if (m_closeWindow) m_closeWindow();
    // A guide opened for the connection alone neither records the first use nor opens the main
    // window; it just closes.
    if (!m_connectionOnly && m_openMain) m_openMain();
}

// --- experience page ---

void GuideFlowController::chooseMedia(const QString& rawMode) {
    if (const auto mode = handoff::mediaModeFromRaw(rawMode.toStdString())) chooseMedia(*mode);
}

void GuideFlowController::chooseMedia(MediaMode mode) {
    const double t = now();
    // Without autoStart a running demo waits in preparing until markMediaPrepared finds the player
    // ready with the new sample.
    changeDemo([mode, t](GuideDemo& demo) { demo.setMedia(mode, false, t); });
}

void GuideFlowController::continueExperience() {
    const double t = now();
    changeDemo([t](GuideDemo& demo) {
        // Resumes with the media reported as not ready, because the preview is started further
        // below. The remaining times wait in the demo until markMediaPrepared releases them. From
        // any other phase a new cycle begins.
        if (demo.phase == GuideDemo::Phase::paused) demo.resume(false, t);
        else demo.reset(true, t);
    });
    sendPolicy();
    m_audition->start(*m_player, m_live);
}

void GuideFlowController::pauseExperience() {
    const double t = now();
    changeDemo([t](GuideDemo& demo) { demo.pause(t); });
    m_audition->pause(*m_player);
    resetBanner();
    setHandoffHovering(false);
}

// The demo accepts this in its human phase alone. Elsewhere it stays unchanged and the policy sent
// is the current one again.
void GuideFlowController::handBack() {
    const double t = now();
    changeDemo([t](GuideDemo& demo) { demo.confirmHandoff(t); });
    sendPolicy();
}

void GuideFlowController::bannerConfirm() {
    const double t = now();
    // Forced, so the 0 is not compared with the generation: a click applies to whatever countdown
    // is open now. The demo's phase check still turns away a click that comes too late.
    changeDemo([t](GuideDemo& demo) { demo.handoffNow(0, true, t); });
    // The banner goes away beneath the pointer. A hover flag left standing would hold the next
    // countdown still.
    setHandoffHovering(false);
    sendPolicy();
}

void GuideFlowController::bannerLater() {
    const double t = now();
    changeDemo([t](GuideDemo& demo) { demo.cancelCountdown(0, true, t); });
    setHandoffHovering(false);
    sendPolicy();
}

// --- what the window reports ---

void GuideFlowController::contentShown() {
    // An exit still under way from an earlier showing is completed before anything new is
    // prepared.
    GuideAudition::finishPendingExit();
    // The experience stage covers the welcome page too, so narration can be ready before the user
    // reaches the demo.
    if (m_journey.stage == OnboardingJourney::Stage::experience && !m_player->exitFadeStarted()) {
        m_player->prepareNarration();
    }
}

// stopExperience begins the exit, and finish then completes the work on the player and the live
// system without leaving it for later.
void GuideFlowController::contentHidden() {
    stopExperience();
    m_audition->finish(*m_player, m_live);
}

void GuideFlowController::windowMiniaturised() { stopExperience(); }

// Goes straight to finish, without the exit step that stopExperience takes.
void GuideFlowController::systemWillSleep() {
    const double t = now();
    changeDemo([t](GuideDemo& demo) { demo.stop(t); });
    resetBanner();
    m_audition->finish(*m_player, m_live);
}

void GuideFlowController::playerErrorChanged() {
    // The signal also comes when an error is cleared, which calls for no action here.
    if (!m_player->error()) return;
    const double t = now();
    // A pause rather than a stop, so the remaining times survive and the user can continue from
    // the same point.
    changeDemo([t](GuideDemo& demo) { demo.pause(t); });
    m_audition->pause(*m_player);
    resetBanner();
    endNarrativePreview();
}

// Does nothing without an active preview, so a further error leaves the live settings alone.
// Otherwise assistance follows the narrative setting again.
void GuideFlowController::endNarrativePreview() {
    if (!m_live.experiencePreviewActive()) return;
    m_live.setExperiencePreviewActive(false);
    m_live.setAssistanceEnabled(m_live.narrativeEnabled());
}

void GuideFlowController::sendPolicy() { m_player->applyDemoPolicy(m_demo.mediaPolicy()); }

// Can be called at any time and as often as wanted: besides the checks here, the demo ignores it
// outside preparing. The current generation is passed, so that check always holds.
void GuideFlowController::markMediaPrepared() {
    if (!onDemoPage() || m_audition->starting() || !m_player->guideReady()) return;
    const double t = now();
    changeDemo([t](GuideDemo& demo) { demo.mediaPrepared(demo.generation, false, t); });
}

// --- demo loop and banner ---

void GuideFlowController::updateLoop() {
    const bool key = onDemoPage() && m_demo.running;
    if (key && m_loop == 0) {
        m_loop = m_scheduler->after(0, [this] { loopPass(); });
    } else if (!key && m_loop != 0) {
        m_scheduler->cancel(m_loop);
        m_loop = 0;
    }
}

void GuideFlowController::loopPass() {
    // m_loop names this pass until it ends, so a change the pass makes asks for no pass at once: a
    // demo that changes in every pass (a running countdown) would otherwise run the loop without
    // pause, keep a core busy and starve the window's frames.
    const auto pass = m_loop;
    // The chain ends here by clearing m_loop, which lets a later updateLoop start a new one.
    if (!onDemoPage() || !m_demo.running) {
        m_loop = 0;
        return;
    }
    // Asked in each pass because the end of the preview's start is connected to publishDemo alone
    // and would not move the demo out of preparing.
    markMediaPrepared();
    const int completions = m_demo.completionGeneration;
    const auto policy = m_demo.mediaPolicy();
    // An opening banner counts as hovering, so the countdown stands still until the banner can be
    // read.
    const bool hovering = m_handoffHovering || (m_banner && m_banner->isOpening());
    const double t = now();
    changeDemo([hovering, t](GuideDemo& demo) { demo.tick(hovering, t); });
    // One cue per pass, however many turns ended in it.
    if (m_demo.completionGeneration != completions) m_player->playGuideCue(false);
    if (!(m_demo.mediaPolicy() == policy)) sendPolicy();
    // The loop was stopped (and maybe started anew) during the pass: that decided what comes next.
    if (m_loop != pass) return;
    m_loop = onDemoPage() && m_demo.running ? m_scheduler->after(kLoopSeconds, [this] { loopPass(); }) : 0;
}

// The key is the generation while a countdown is open and empty otherwise. Seconds going from 5 to
// 4 within generation 3 keep the key at 3, so the banner is not presented again for each second.
void GuideFlowController::syncBanner() {
    const auto key = m_demo.seconds ? std::optional<int>(m_demo.generation) : std::nullopt;
    if (key == m_bannerKey) return;
    // Stored before the banner is called, so a change made from within present does not present
    // the same countdown twice.
    m_bannerKey = key;
    if (!m_banner) return;
    if (onDemoPage() && m_demo.seconds) {
        const int generation = m_demo.generation;
        m_bannerShown = true;
        m_banner->present(guideBannerNotice(m_demo.phase), [this, generation] {
            const double t = now();
            // Not forced: if the demo was paused, reset or handed back while the banner opened,
            // the generation has moved on and this late call changes nothing.
            changeDemo([generation, t](GuideDemo& demo) { demo.startNavigationCountdown(generation, false, t); });
        });
    } else if (m_bannerShown) {
        m_bannerShown = false;
        m_banner->dismiss();
    }
}

// --- published texts ---

QString GuideFlowController::stageText() const {
    return m_journey.stage == OnboardingJourney::Stage::experience ? QStringLiteral("experience") : QStringLiteral("connection");
}

QString GuideFlowController::selectedToolText() const {
    return m_journey.selectedTool ? text(terminals::toRaw(*m_journey.selectedTool)) : QString();
}

QString GuideFlowController::mediaText() const { return text(handoff::toRaw(m_demo.media)); }

QString GuideFlowController::phaseText() const {
    // Indexed by the enum's value, so the names must stay in the order of GuideDemo::Phase; a new
    // phase needs its entry at the same place.
    static constexpr const char* kPhases[] = {"idle",    "preparing", "working",   "countdown",       "human", "sending",
                                              "returning", "resumed", "cancelled", "returnCancelled", "paused"};
    return QString::fromLatin1(kPhases[int(m_demo.phase)]);
}

bool GuideFlowController::mediaInFront() const {
    // An error brings the media side to the front even when the scene is at the AI's window.
    return m_player->error().has_value() || m_demo.scene == GuideDemo::Scene::media;
}

QString GuideFlowController::captionTitle() const { return text(guideCaption(m_demo.phase, m_demo.media).title); }
QString GuideFlowController::captionDetail() const { return text(guideCaption(m_demo.phase, m_demo.media).detail); }
QString GuideFlowController::statusLine() const { return text(guideStatusLine(m_demo)); }
QString GuideFlowController::mediaCardTitle() const { return text(guideMediaCardTitle(m_demo.media)); }

QVariantMap GuideFlowController::firstButton() const {
    const auto button = guideFirstButton(m_demo, m_player->error().has_value());
    // No button is reported as an empty map, so a view can test for the missing action.
    if (!button) return {};
    // Also indexed by enum value, so the order has to match that of the button's actions.
    static constexpr const char* kActions[] = {"resumeAI", "confirmHandoff", "continueExperience"};
    return {{"action", QString::fromLatin1(kActions[int(button->action)])},
            {"label", text(button->label)},
            {"identifier", text(button->identifier)}};
}

void GuideFlowController::setReduceMotion(bool reduceMotion) {
    if (reduceMotion == m_reduceMotion) return;
    m_reduceMotion = reduceMotion;
    // The demo itself has not changed, so changeDemo would stay silent; the signal is sent
    // directly because the frames depend on this setting.
    emit demoChanged();
}

bool GuideFlowController::workAnimates() const { return guideWorkAnimates(m_demo, m_reduceMotion); }

// Reads the clock once and derives every part from that moment, so the work lines, the
// conversation and the film time belong to the same frame.
QVariantMap GuideFlowController::sceneFrame() const {
    const double t = now();
    const GuideAIWorkFrame work{m_demo.attention == GuideDemo::Attention::ai, m_demo.workClock(t), m_reduceMotion};
    const auto conversation = m_demo.conversationFrame(m_reduceMotion, t);
    const auto caption = guideWorkCaption(conversation, work.working);
    // With these sizes a bubble just sent, with no reply yet, is shifted by 80 - 32 = 48. The full
    // reply of 33 with its gap of 12 brings that to 80 - 77 = 3, so the bubble climbs 45 points in
    // all.
    static constexpr double kBubbleHeight = 32;
    static constexpr double kViewportHeight = 80;
    return {
        {"work", QVariantMap{{"working", work.working}, {"lines", lineList(work.lines())}}},
        {"conversation", QVariantMap{{"sent", conversation.sent},
                                     {"sending", conversation.sending},
                                     {"lines", lineList(conversation.replyLines)},
                                     {"replyHeight", conversation.replyHeight},
                                     {"spacing", guideReplySpacing(conversation)},
                                     {"offset", conversation.contentOffset(kBubbleHeight, kViewportHeight)}}},
        {"caption", QVariantMap{{"text", text(caption.text)}, {"symbol", text(caption.symbol)}, {"done", caption.done}}},
        {"filmTime", m_demo.filmClock(t)},
        {"clock", text(formatClock(m_demo.filmClock(t)))},
    };
}

// The film's part of sceneFrame alone, for a view that needs the time without building the lines
// of both animations.
QVariantMap GuideFlowController::filmFrame() const {
    const double filmTime = m_demo.filmClock(now());
    return {{"filmTime", filmTime}, {"clock", text(formatClock(filmTime))}};
}

bool GuideFlowController::showsPauseButton() const { return guideShowsPauseButton(m_demo, m_audition->starting()); }

}  // namespace quorvin::guide
