/*
 * Builds the banner's text from a countdown, carries it through a QVariantMap and back, and
 * answers the view's questions about labels, count and size. The detail is joined with
 * kDetailSeparator and later split at the same separator for translation, so both sides must keep
 * using that constant.
 */
#include "app/handoff/HandoffNotice.h"

#include <vector>

namespace quorvin::handoff {
namespace {

std::string joinedDetail(const std::vector<std::string_view>& pieces) {
    std::string detail;
    for (const auto piece : pieces) {
        if (!detail.empty()) detail.append(banner::kDetailSeparator);
        detail.append(piece);
    }
    return detail;
}

}  // namespace

HandoffNotice HandoffNotice::fromCountdown(const AutomaticHandoff::Countdown& countdown, bool reachable) {
    // A countdown without an agent gets the media text too; reachable is then ignored and stays at
    // its default, true.
    if (countdown.isVideo() || !countdown.agent) return {"AI 已开始工作", "返回媒体应用，继续播放", true};
    using State = GlobalHandoffPolicy::State;
    const auto& agent = *countdown.agent;
    // Each piece is a whole text that the banner translates alone.
    std::vector<std::string_view> pieces;
    // Permission wins over a question token, while a token alone is enough for the question text,
    // even when the state is ready.
    if (agent.state == State::permission) pieces.push_back("需要授权");
    else if (agent.state == State::question || agent.questionToken) pieces.push_back("等你回答");
    else pieces.push_back("这一轮已结束");
    // Before the label, which the one-line detail cuts off first.
    if (!reachable) pieces.push_back("请手动前往");
    if (!agent.label.empty()) pieces.push_back(agent.label);
    // A permission request from an unreachable agent labelled "api" gives "需要授权 · 请手动前往 · api".
    return {"AI 等你接手", joinedDetail(pieces), false, reachable};
}

QVariantMap toVariant(const HandoffNotice& notice) {
    return {{"title", QString::fromStdString(notice.title)},
            {"detail", QString::fromStdString(notice.detail)},
            {"video", notice.video},
            {"reachable", notice.reachable}};
}

std::optional<HandoffNotice> noticeFromVariant(const QVariantMap& value) {
    // The title key marks a real notice: the empty map that toVariant's callers use for no notice
    // comes back as nullopt. A missing reachable reads as true.
    if (!value.contains("title")) return std::nullopt;
    return HandoffNotice{value.value("title").toString().toStdString(), value.value("detail").toString().toStdString(),
                         value.value("video").toBool(), value.value("reachable", true).toBool()};
}

namespace banner {

int count(int seconds) { return seconds < 2 ? 1 : seconds; }

std::string_view postponeLabel(bool video) { return video ? "留在这里" : "稍后"; }

std::string_view confirmLabel(bool video, bool reachable) {
    if (video) return "返回媒体";
    return reachable ? "前往查看" : "知道了";
}

std::string_view symbol(bool video) { return video ? "play.rectangle" : "waveform"; }

// For "A · B" the pieces "A" and "B" are translated in turn. A label that itself contains the
// separator is split as well, and an empty detail still calls translate once.
std::string translatedDetail(std::string_view detail, const std::function<std::string(std::string_view)>& translate) {
    std::string result;
    std::size_t start = 0;
    while (true) {
        const auto end = detail.find(kDetailSeparator, start);
        const auto piece = detail.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        result += translate(piece);
        if (end == std::string_view::npos) return result;
        result += kDetailSeparator;
        start = end + kDetailSeparator.size();
    }
}

// Only the first "%lld" is replaced: " · %llds" with 5 gives " · 5s", and with 0 gives " · 1s". A
// key without it is returned unchanged.
std::string countText(std::string_view translatedKey, int seconds) {
    std::string text(translatedKey);
    const auto at = text.find("%lld");
    if (at == std::string::npos) return text;
    return text.replace(at, 4, std::to_string(count(seconds)));
}

Card card(bool expanded, bool active) {
    if (expanded) return {360, 104, 22, 1, active, active};
    return {76, 10, 5, 0, false, false};
}

}  // namespace banner
}  // namespace quorvin::handoff
