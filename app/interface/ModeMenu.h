#pragma once
// The three collaboration modes as the mode button and its menu show them.
#include "app/handoff/MediaMode.h"

#include <array>
#include <string>

namespace quorvin::interface {

struct ModeMenuItem {
    handoff::MediaMode mode;
    std::string_view title;     // the raw value, also the Chinese title
    std::string_view subtitle;  // one line explaining the mode
    std::string_view symbol;
};

inline constexpr std::array<ModeMenuItem, 3> kModeMenuItems{{
    {handoff::MediaMode::music, "音乐", "音乐不停，轮到你时退到背景。", "music.note"},
    {handoff::MediaMode::podcast, "播客", "轮到你时暂停，AI 工作时后台续播。", "person.wave.2"},
    {handoff::MediaMode::video, "视频", "轮到你时暂停，AI 工作时提醒返回。", "movieclapper"},
}};

const ModeMenuItem& modeMenuItem(handoff::MediaMode mode);

}  // namespace quorvin::interface
