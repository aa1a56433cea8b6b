#pragma once
// The tables behind the guide's connection stage: the completion the footer offers, each tool
// card's texts and form, whether choosing a tool starts connection work, the three-step progress,
// the connection detail's rows and primary action, the help lines and the copy button's label.
// Texts are the Chinese source texts; the views pass them through the translator.
#include "app/connections/presentation/AgentConnectionPresentation.h"
#include "app/connections/presentation/ConnectionAssistantPresentation.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::guide {

using connections::AgentConnectionPresentation;
using connections::ConnectionAssistantPresentation;
using terminals::AgentConnectionTool;

inline constexpr std::array<AgentConnectionTool, 4> kGuideTools{
    AgentConnectionTool::codexCLI, AgentConnectionTool::codexDesktop, AgentConnectionTool::claudeCLI,
    AgentConnectionTool::cursor};

using GuidePresentationOf = std::function<AgentConnectionPresentation(AgentConnectionTool)>;

// What the footer offers: the first tool (the selected one alone, when there is one) that can start
// being used, else the first that can finish its setup.
struct GuideCompletion {
    bool canComplete = false;
    std::string_view title;   // empty without a candidate
    bool prominent = false;
    friend bool operator==(const GuideCompletion&, const GuideCompletion&) = default;
};
GuideCompletion guideCompletion(const GuidePresentationOf& presentation, std::optional<AgentConnectionTool> selected,
                                bool connectionOnly);

// The footer's completion button title when the candidate gives none.
std::string_view guideDefaultCompletionTitle(bool connectionOnly);
// "连接其他 AI 工具" shows only in a full guide, on a tool's detail, while the candidate can start.
bool guideShowsConnectOtherTools(bool connectionOnly, const GuideCompletion& completion, bool toolSelected);
// The later (full guide) or close (connection-only) button of the header, while nothing can complete.
std::string_view guideDeferTitle(bool connectionOnly);

struct GuideToolCard {
    std::string name;
    std::string_view subtitle;
    std::string_view actionWord;  // none for the Codex desktop card while its client is not there
    bool pressable = true;       // a connected or removing tool is not a button
    bool connected = false;      // the green check mark; the action word is then secondary
    bool accentWord = true;
    std::string_view hint;       // accessibility hint of the pressable card; empty otherwise
    std::string iconName;        // "connection-codex", "connection-claude" or "connection-cursor"
    bool terminalBadge = false;
    friend bool operator==(const GuideToolCard&, const GuideToolCard&) = default;
};
GuideToolCard guideToolCard(AgentConnectionTool tool, const AgentConnectionPresentation& presentation, bool isRemoving);

// Choosing a tool, and the detail's re-detection, act only while the tool is unconfigured or its
// host was not found; the desktop plugin is not installed while its removal runs.
enum class GuidePrepareCall { none, connectCodexCLI, installDesktopConnection, enableClaudeCode, enableCursor };
GuidePrepareCall guidePrepareCall(AgentConnectionTool tool, const AgentConnectionPresentation& presentation,
                                  bool desktopRemovalInProgress);

// One of the three steps above the detail's card.
struct GuideProgressStep {
    enum class State { done, current, pending, attention };
    std::string_view title;
    State state = State::pending;
    bool highlighted = false;   // medium weight; the accent colour unless it needs attention
    std::string_view spoken;    // "已完成", "当前步骤", "待完成", "需要处理"
    friend bool operator==(const GuideProgressStep&, const GuideProgressStep&) = default;
};
std::array<GuideProgressStep, 3> guideProgressSteps(const ConnectionAssistantPresentation& assistant);

// The detail's card (or success block) for one assistant.
struct GuideDetailCard {
    enum class Primary {
        actions,          // the host's connect button
        retryHost,        // the re-detection block
        openDesktopPlugin,
        updateDesktopPlugin,
        retryDesktopConnection,
        command,          // the command block
        openCursor,
        none,
    };
    bool success = false;
    std::string actionTitle;
    std::vector<std::string_view> desktopInstructions;   // empty: not shown
    std::string actionGuidance;
    bool limitedSupportNote = false;                     // "有限支持：暂无授权／提问提醒。"
    Primary primary = Primary::none;
    std::string_view primaryLabel;                       // buttons only
    std::string_view primaryIdentifier;
    std::string_view command;                            // "codex" or "claude" for the command block
    bool showsDesktopOpenIssue = false;
    bool showsCursorOpenError = false;
    // The hooks review link: sets desktopHooksReviewed to `hooksReviewedValue`.
    std::string_view hooksLabel;
    std::string_view hooksIdentifier;
    bool hooksReviewedValue = false;
    std::string followUpHint;
    std::string configurationNote;
    bool showsHelp = false;
    bool showsTerminalCompatibility = false;
    // Re-detection block.
    bool showsInstallLink = false;
    std::string installLabel;
    std::string installAddress;
    bool showsLocateExecutable = false;
    std::string_view locateMessage;
};
GuideDetailCard guideDetailCard(AgentConnectionTool tool, const AgentConnectionPresentation& state,
                                const ConnectionAssistantPresentation& assistant, bool cursorOpening,
                                bool hasDesktopOpenIssue, bool hasCursorOpenError);

// The help panel: the assistant's own guidance in orange while the tool is unavailable at its first
// step, else the numbered lines; the pointer to diagnostics always closes it.
struct GuideHelpContent {
    std::string warning;                 // empty: numbered lines instead
    std::vector<std::string> lines;      // translated by the view, numbered from 1
    std::string_view closing;
};
GuideHelpContent guideHelpContent(const ConnectionAssistantPresentation& assistant);

// "复制 codex" or "已复制 codex": joined first, translated whole.
std::string guideCopyLabel(std::string_view command, bool copied);

// What opening Cursor reports when it fails.
inline constexpr std::string_view kGuideCursorNotFound = "未找到 Cursor，请先安装后重试。";
inline constexpr std::string_view kGuideCursorOpenFailed = "未能打开 Cursor，请重试或手动打开。";

}  // namespace quorvin::guide
