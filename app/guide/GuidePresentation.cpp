/*
 * Maps the demo's state to what the pages draw, without keeping anything between calls, so equal
 * inputs give equal results. The phase and the medium pick the captions, while the status line,
 * the first button and the animation flag also depend on whether the demo runs. Apart from the
 * clock text, which is an owned string, the texts are views of string literals and stay valid for
 * the whole program.
 */
#include "app/guide/GuidePresentation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorvin::guide {

using handoff::MediaMode;
using Phase = GuideDemo::Phase;

GuideSize guideWindowSize(OnboardingJourney::Stage stage) {
    return stage == OnboardingJourney::Stage::experience ? GuideSize{760, 540} : GuideSize{460, 540};
}

int guidePageIndicatorCount() { return 3; }

int guidePageIndicatorFilledIndex(const OnboardingJourney& journey) { return int(journey.page); }

std::string formatClock(double seconds) {
    // The finite check comes first because converting NaN or infinity to an integer is undefined,
    // and the cap on the next line keeps huge values within long long. 125.9 gives "2:05" and -3
    // gives "0:00"; minutes never roll over into hours, so 3725 gives "62:05".
    const double whole = std::isfinite(seconds) ? std::max(0.0, std::trunc(seconds)) : 0.0;
    const auto total = static_cast<long long>(std::min(whole, 1.0e15));
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

std::string_view guideMediaCardTitle(MediaMode media) {
    switch (media) {
    case MediaMode::music: return "音乐播放器";
    case MediaMode::podcast: return "播客播放器";
    case MediaMode::video: return "视频播放器";
    }
    return {};
}

std::string_view guideStatusLine(const GuideDemo& demo) {
    const auto policy = demo.mediaPolicy();
    // The order decides: preparing is tested before running, so a demo that prepares without
    // running does not read as paused. Music skips the saved-progress test and falls through to
    // the two playing texts.
    if (demo.phase == Phase::preparing) return "正在准备";
    if (!demo.running) return "体验已暂停";
    if (demo.media != MediaMode::music && !policy.wantsMusic) return "已暂停 · 保留进度";
    if (policy.workVisible) return "音乐退到背景";
    return "正在播放";
}

GuideCaption guideCaption(Phase phase, MediaMode media) {
    // Picks one of three texts; a medium that is neither music nor podcast takes the video text.
    const auto byMedia = [media](std::string_view music, std::string_view podcast, std::string_view video) {
        return media == MediaMode::music ? music : media == MediaMode::podcast ? podcast : video;
    };
    switch (phase) {
    case Phase::idle: return {"体验一轮交接", "听听声音，看看窗口如何配合"};
    case Phase::preparing: return {"准备示例内容", "马上开始"};
    case Phase::working:
        return {"AI 工作时", byMedia("享受音乐原声", "安心听，不用惦记 AI 的进度", "安心看，轮到你时再回去")};
    // The countdown changes only the title and repeats the detail of the working phase, so edit
    // both together.
    case Phase::countdown:
        return {"AI 完成了", byMedia("享受音乐原声", "安心听，不用惦记 AI 的进度", "安心看，轮到你时再回去")};
    case Phase::human:
        return {"轮到你时",
                byMedia("音乐退后，留出思考空间", "播客暂停，保留进度，安心接手", "视频暂停，回到工作，专心接手")};
    case Phase::sending: return {"交给 AI", "接下来，让它继续"};
    case Phase::returning: return {"交给 AI 之后", "回到视频，从刚才的位置接着看"};
    case Phase::resumed:
        return {"AI 继续工作时",
                byMedia("同一首音乐，重新回到前景", "播客从暂停处接着播，不漏听", "回到视频，从暂停处接着看")};
    case Phase::cancelled: return {"已取消这次切换", "内容继续播放，准备好再接手"};
    case Phase::returnCancelled: return {"已取消返回", "视频保持暂停，AI 继续工作"};
    case Phase::paused: return {"体验已暂停", "准备好后，接着体验"};
    }
    return {};
}

std::optional<GuideFirstButton> guideFirstButton(const GuideDemo& demo, bool playerHasError) {
    using Action = GuideFirstButton::Action;
    // The first two cases need a running demo and the last a stopped one, so at most one applies;
    // a running demo in another phase gets no button. A player error changes only the label, never
    // the action or identifier.
    if (demo.phase == Phase::human && demo.running) return GuideFirstButton{Action::resumeAI, "让 AI 继续", "guide.resumeAI"};
    if (demo.phase == Phase::cancelled && demo.running) {
        return GuideFirstButton{Action::confirmHandoff, "现在接手", "guide.confirmHandoff"};
    }
    if (!demo.running) {
        return GuideFirstButton{Action::continueExperience, playerHasError ? "重试" : "继续体验",
                                "guide.continueExperience"};
    }
    return std::nullopt;
}

bool guideShowsPauseButton(const GuideDemo& demo, bool auditionStarting) { return demo.running || auditionStarting; }

GuideBannerNotice guideBannerNotice(Phase phase) {
    if (phase == Phase::returning) return {"AI 已开始工作", "返回媒体应用，继续播放", true};
    return {"AI 等你接手", "这一轮已结束 · AI 工作窗口", false};
}

double guideReplySpacing(const GuideConversationFrame& conversation) {
    if (conversation.replyLines.empty()) return 0;
    const double h = conversation.replyLines.front().height;
    return 12 * std::min(std::max(h / 5, 0.0), 1.0);
}

GuideWorkCaption guideWorkCaption(const GuideConversationFrame& conversation, bool working) {
    // Sending is tested before working, so its text wins when both hold.
    if (conversation.sending) return {"正在发送…", "arrow.up", false};
    if (working) return {"正在完成这次修改…", "sparkles", false};
    return {"已完成，等你接手", "checkmark", true};
}

bool guideWorkAnimates(const GuideDemo& demo, bool reduceMotion) {
    return !reduceMotion && demo.running && demo.attention != GuideDemo::Attention::human &&
           demo.phase != GuideDemo::Phase::preparing;
}

}  // namespace quorvin::guide
