/*
 * Assembles one guide from its setup: the banner presentation, the player, the audition, the flow
 * controller that owns the last two, and the model the banner's view reads. Control runs from the
 * flow through a small adapter to the banner, and the user's answers come back from the model
 * through callbacks into the flow. A shared flag carries the reduced-motion setting to the
 * presentation. Parts are built in the order they depend on each other and released in reverse.
 */
#include "app/guide/GuideContent.h"

#include "app/handoff/HandoffBannerPresentation.h"
#include "app/handoff/banner/HandoffBannerModel.h"

#include <QPointer>

namespace quorvin::guide {

namespace {

// The demo banner is the same opening and closing machine as the live reminder, one per guide.
class PresentationBanner final : public GuideBanner {
public:
    explicit PresentationBanner(handoff::HandoffBannerPresentation& presentation) : m_presentation(&presentation) {}

    void present(const GuideBannerNotice& notice, std::function<void()> opened) override {
        // If the presentation is gone the notice is dropped and opened is not called.
        if (!m_presentation) return;
        // Title and detail are copied into strings, so the presentation does not depend on the
        // notice's own text.
        m_presentation->present({std::string(notice.title), std::string(notice.detail), notice.video}, std::move(opened));
    }
    void dismiss() override {
        if (m_presentation) m_presentation->dismiss({});
    }
    void reset() override {
        if (m_presentation) m_presentation->reset();
    }
    bool isOpening() const override { return m_presentation && m_presentation->isOpening(); }

private:
    QPointer<handoff::HandoffBannerPresentation> m_presentation;
};

}  // namespace

GuideContent::GuideContent(GuideContentSetup setup) {
    const bool reduceMotion = setup.reduceMotion;
    // The presentation asks for the setting through this shared value whenever it needs it, so a
    // later change reaches it without building a new banner.
    m_reduceMotion = std::make_shared<bool>(reduceMotion);
    m_banner = std::make_unique<handoff::HandoffBannerPresentation>([shared = m_reduceMotion] { return *shared; });

    auto playerDependencies = std::move(setup.player);
    // The effects from the setup replace whatever the player dependencies held, while the clock
    // only fills a gap. The clock is copied, not moved, because the flow takes it too further
    // down.
    playerDependencies.effects = std::move(setup.effects);
    if (!playerDependencies.clock && setup.clock) playerDependencies.clock = setup.clock;
    auto player = std::make_unique<ExperiencePlayer>(std::move(playerDependencies));
    auto audition = std::make_unique<GuideAudition>();

    GuideFlowDependencies flow;
    flow.clock = setup.clock;
    flow.banner = std::make_unique<PresentationBanner>(*m_banner);
    flow.live = std::move(setup.live);
    flow.reduceMotion = reduceMotion;
    flow.connectionOnly = setup.connectionOnly;
    flow.initialTool = setup.initialTool;
    flow.recordFirstUseCompleted = std::move(setup.recordFirstUseCompleted);
    flow.closeWindow = std::move(setup.closeWindow);
    flow.openMain = std::move(setup.openMain);
    // The flow takes ownership of the player and the audition here; the local pointers are empty
    // afterwards.
    m_flow = std::make_unique<GuideFlowController>(std::move(flow), std::move(player), std::move(audition));

    // The model's callbacks hold the flow weakly and test it on each call, so one that arrives
    // after the flow is destroyed does nothing, or reports 5 seconds.
    QPointer<GuideFlowController> owner(m_flow.get());
    handoff::banner::HandoffBannerModel::Options options;
    options.seconds = [owner] { return owner ? owner->shownSeconds() : 5; };
    options.later = [owner] {
        if (owner) owner->bannerLater();
    };
    options.confirm = [owner] {
        if (owner) owner->bannerConfirm();
    };
    options.hover = [owner](bool inside) {
        if (owner) owner->setHandoffHovering(inside);
    };
    options.reduceMotion = reduceMotion;
    options.translate = std::move(setup.translate);
    options.cancelIdentifier = QStringLiteral("guide.cancelHandoff");
    options.confirmIdentifier = QStringLiteral("guide.confirmHandoff");
    options.actionCornerRadius = 8;
    m_bannerModel = std::make_unique<handoff::banner::HandoffBannerModel>(m_banner.get(), std::move(options));
    // The model pulls the seconds through a callback and would not notice a change by itself, so
    // each demo change has to trigger a refresh. Qt drops the connection when either object is
    // destroyed.
    QObject::connect(m_flow.get(), &GuideFlowController::demoChanged, m_bannerModel.get(),
                     &handoff::banner::HandoffBannerModel::refresh);
}

void GuideContent::setReduceMotion(bool reduceMotion) {
    *m_reduceMotion = reduceMotion;
    // The flow and the model each keep their own copy from construction, so both must be told
    // besides the shared flag.
    m_flow->setReduceMotion(reduceMotion);
    m_bannerModel->setReduceMotion(reduceMotion);
}

// The model reads the flow and the banner; the flow's banner adapter holds the banner weakly.
GuideContent::~GuideContent() {
    // The model goes first because it was given a plain pointer to the banner. The flow follows
    // while the banner still exists, so its teardown can still dismiss or reset it through the
    // adapter.
    m_bannerModel.reset();
    m_flow.reset();
    m_banner.reset();
}

}  // namespace quorvin::guide
