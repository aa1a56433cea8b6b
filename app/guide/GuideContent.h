#pragma once
// Everything one guide view owns, built afresh for each new content of the guide window: the
// player, the preview, the demo's own reminder banner with the model its view reads, and the flow
// that moves them. Destroyed with the content.
#include "app/guide/GuideFlowController.h"

#include <QObject>
#include <memory>

namespace quorvin::handoff {
class HandoffBannerPresentation;
namespace banner {
class HandoffBannerModel;
}
}  // namespace quorvin::handoff

namespace quorvin::guide {

struct GuideContentSetup {
    GuideLiveSystem live;
    std::unique_ptr<GuideEffects> effects;
    ExperiencePlayerDependencies player;
    std::function<double()> clock;
    bool reduceMotion = false;
    bool connectionOnly = false;
    std::optional<terminals::AgentConnectionTool> initialTool;
    std::function<void()> recordFirstUseCompleted;
    std::function<void()> closeWindow;
    std::function<void()> openMain;
    std::function<std::string(std::string_view)> translate;   // the banner's texts; empty: interface language
};

class GuideContent {
public:
    explicit GuideContent(GuideContentSetup setup);
    ~GuideContent();

    GuideFlowController& flow() { return *m_flow; }
    handoff::HandoffBannerPresentation& banner() { return *m_banner; }
    handoff::banner::HandoffBannerModel& bannerModel() { return *m_bannerModel; }

    // The desktop switched its animations on or off: the flow, the banner and its view follow.
    void setReduceMotion(bool reduceMotion);

private:
    std::shared_ptr<bool> m_reduceMotion;
    std::unique_ptr<handoff::HandoffBannerPresentation> m_banner;
    std::unique_ptr<GuideFlowController> m_flow;
    std::unique_ptr<handoff::banner::HandoffBannerModel> m_bannerModel;
};

}  // namespace quorvin::guide
