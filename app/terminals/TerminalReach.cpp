/*
 * Sorts the known terminals by how near a handoff gets to their sessions, and builds the guide
 * rows and the support sentence from that. The sorting asks TerminalNavigation::route with each
 * table entry's sample surface, so the texts follow the navigation rules instead of a second list.
 * Both outputs gather names through the same filter over the table, and nothing is stored between
 * calls.
 */
#include "app/terminals/TerminalReach.h"

#include "app/language/Localize.h"
#include "app/terminals/TerminalNavigation.h"

#include <optional>
#include <variant>

namespace quorvin::terminals {
namespace {

// Sets the order of the guide rows; a reach left out here would get no row.
constexpr std::array<TerminalReach, 3> kReaches{TerminalReach::session, TerminalReach::window, TerminalReach::none};

struct ReachTexts {
    std::string_view title;
    std::string_view text;
};

ReachTexts textsOf(TerminalReach reach) {
    switch (reach) {
    case TerminalReach::session: return {"识别并返回对应会话", "按当前会话调整声音，交接时返回对应终端、标签或分屏。"};
    case TerminalReach::window:
        return {"识别并返回会话窗口",
                "在 X11 桌面上交接时返回显示该会话的窗口，由你选择标签；无法确定窗口时提示你手动前往。"};
    case TerminalReach::none:
        return {"识别会话，需手动前往", "Linux 上无法切换到对应终端、标签或分屏；交接时会提示你手动前往。"};
    }
    return {};
}

}  // namespace

TerminalReach terminalReach(const KnownTerminal& terminal) {
    // An empty id means no application was named, so the route gets nullopt rather than an
    // application called "".
    const auto application = terminal.applicationID.empty() ? std::nullopt
                                                             : std::optional<std::string>(terminal.applicationID);
    const auto route = TerminalNavigation::route(application, std::string(terminal.surfaceID));
    // Terminal scripts and tty owners are asked of Terminal and iTerm2 alone, which Linux has not.
    if (std::holds_alternative<CmuxRoute>(route)) return TerminalReach::session;
    if (std::holds_alternative<ApplicationRoute>(route)) return TerminalReach::window;
    // Scripted, bare tty and unavailable routes all end here.
    return TerminalReach::none;
}

std::string terminalNames(TerminalReach reach, std::string_view separator) {
    std::string names;
    for (const auto& terminal : kKnownTerminals) {
        if (terminalReach(terminal) != reach) continue;
        if (!names.empty()) names += separator;
        names += terminal.name;
    }
    return names;
}

std::vector<TerminalCompatibilityRow> terminalCompatibilityRows() {
    std::vector<TerminalCompatibilityRow> rows;
    for (const auto reach : kReaches) {
        auto names = terminalNames(reach, " · ");
        if (names.empty()) continue;
        const auto texts = textsOf(reach);
        rows.push_back({reach, texts.title, std::move(names), texts.text});
    }
    return rows;
}

std::string terminalReachSentence() {
    // The lists must keep the order of the three clauses: session, window, none.
    return language::composeText(
        "终端：%@ 返回对应会话；%@ 在 X11 下返回显示该会话的窗口；%@ 及其他终端无法切换，交接时提示手动前往。",
        {terminalNames(TerminalReach::session, ", "), terminalNames(TerminalReach::window, ", "),
         terminalNames(TerminalReach::none, ", ")});
}

}  // namespace quorvin::terminals
