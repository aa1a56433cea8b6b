/*
 * Builds the texts and tones of the diagnostics page from state passed in as arguments, keeping
 * nothing between calls. Focused and registered terminal ids decide the probe block's tone, and
 * the focused id also picks its entry from the diagnostics map. The ordering of rows and joined
 * lists comes from the sorted containers they are read from.
 */
#include "app/interface/DiagnosticsPage.h"

#include "app/language/Localize.h"
#include "app/terminals/TerminalReach.h"

namespace quorvin::interface {
namespace {

// The last n characters of a UTF-8 text (whole when it is shorter).
std::string lastCharacters(const std::string& text, std::size_t n) {
    // Walks back from the end, one character per round. Bytes of the form 10xxxxxx continue a
    // character, so the inner loop steps over them to the lead byte and never cuts inside one: the
    // last 2 of "ab终" (5 bytes) stop at offset 1 and give "b终".
    std::size_t at = text.size();
    for (std::size_t count = 0; at > 0 && count < n; ++count) {
        --at;
        while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    }
    return text.substr(at);
}

}  // namespace

DiagnosticLine terminalProbeBlock(const std::optional<std::string>& focused, const std::set<std::string>& registered,
                                  const std::string& probe,
                                  const std::function<std::string(const std::string&)>& translate) {
    const auto t = [&translate](const std::string& text) { return translate ? translate(text) : text; };
    const bool matched = focused && registered.contains(*focused);
    DiagnosticLine line;
    // The values must stay in the order of the placeholders. Translation comes after composing, so
    // the translator receives the format together with its values.
    line.text = t(language::composeText("诊断 · 前台终端：%@\n注册终端数：%lld\n匹配：%@\n检测：%@",
                                        {focused ? *focused : "无", std::to_string(registered.size()),
                                         matched ? "是" : "否", probe}));
    line.tone = !focused ? DiagnosticTone::secondary : matched ? DiagnosticTone::green : DiagnosticTone::orange;
    return line;
}

std::optional<DiagnosticLine> appServerLine(const std::optional<std::string>& focused,
                                            const std::map<std::string, std::string>& diagnostics) {
    if (!focused) return std::nullopt;
    const auto found = diagnostics.find(*focused);
    if (found == diagnostics.end()) return std::nullopt;
    // The tone hangs on the Chinese prefix, so the stored entry has to be tested before any
    // translation.
    return DiagnosticLine{found->second, std::string_view(found->second).starts_with("已断线")
                                             ? DiagnosticTone::red
                                             : DiagnosticTone::secondary};
}

std::vector<std::pair<std::string, std::string>> agentEventRows(const std::map<std::string, std::string>& diagnostics) {
    std::vector<std::pair<std::string, std::string>> rows;
    // Order follows the full id, not the six characters shown. Two ids with the same ending keep
    // separate rows, which a map keyed by the short form would merge.
    for (const auto& [id, text] : diagnostics) rows.emplace_back(lastCharacters(id, 6), text);
    return rows;
}

std::string toolSupportSummary(terminals::AgentConnectionTool tool) {
    using terminals::AgentConnectionTool;
    // Without a default case the compiler can warn when a tool is added to the enum; the empty
    // return after it covers a value outside the enum.
    switch (tool) {
    case AgentConnectionTool::codexCLI:
        return language::composeText("工作、完成／错误、授权和同步等待回答提醒；不支持异步提问提醒。%@",
                                     {terminals::terminalReachSentence()});
    case AgentConnectionTool::codexDesktop: return "工作交接、完成与一次性授权／提问提醒；返回应用，不定位具体对话。";
    case AgentConnectionTool::claudeCLI:
        return language::composeText("工作、完成、授权／提问及解除反馈；不包含 Claude 桌面端。%@",
                                     {terminals::terminalReachSentence()});
    case AgentConnectionTool::cursor: return "有限支持：工作、完成／错误提醒和返回应用。暂不支持授权／提问提醒。";
    }
    return {};
}

std::string sortedJoined(const std::set<std::string>& identifiers) {
    std::string joined;
    // A set iterates in ascending order without duplicates, so no sort is needed; an empty set
    // gives an empty string.
    for (const auto& id : identifiers) {
        if (!joined.empty()) joined += ", ";
        joined += id;
    }
    return joined;
}

}  // namespace quorvin::interface
