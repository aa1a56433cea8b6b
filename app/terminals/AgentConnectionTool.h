#pragma once
// The four AI tools a user can connect; their raw values are also their stored texts.
#include <optional>
#include <string_view>

namespace quorvin::terminals {

enum class AgentConnectionTool { codexCLI, codexDesktop, claudeCLI, cursor };

constexpr std::string_view toRaw(AgentConnectionTool tool) {
    switch (tool) {
    case AgentConnectionTool::codexCLI: return "codexCLI";
    case AgentConnectionTool::codexDesktop: return "codexDesktop";
    case AgentConnectionTool::claudeCLI: return "claudeCLI";
    case AgentConnectionTool::cursor: return "cursor";
    }
    return {};
}

constexpr std::optional<AgentConnectionTool> agentConnectionToolFromRaw(std::string_view raw) {
    for (const auto tool : {AgentConnectionTool::codexCLI, AgentConnectionTool::codexDesktop,
                            AgentConnectionTool::claudeCLI, AgentConnectionTool::cursor}) {
        if (toRaw(tool) == raw) return tool;
    }
    return std::nullopt;
}

}  // namespace quorvin::terminals
