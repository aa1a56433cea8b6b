/*
 * Works out what the settings pages show from its arguments alone, keeping nothing between calls
 * and reading no files. A tool's row comes from its phase, the tool itself and the desktop removal
 * flag, which together settle the status, the note and whether a button is offered. The version
 * text goes into the support text, whose last line is parsed from os-release text the caller has
 * read. Missing values give a placeholder or a fallback, not an error.
 */
#include "app/settings/SettingsTables.h"

#include <sstream>

namespace quorvin::settings {

using terminals::AgentConnectionTool;

SettingsAgentRowPresentation settingsAgentRow(AgentConnectionTool tool, AgentPhase phase, const std::string& title,
                                              bool desktopRemovalInProgress) {
    SettingsAgentRowPresentation row;
    // The flag bears on the Codex desktop row alone: it hides the status and the button there,
    // though the status text is still filled in.
    const bool removing = tool == AgentConnectionTool::codexDesktop && desktopRemovalInProgress;
    row.showsStatus = !removing;
    switch (phase) {
    case AgentPhase::actionRequired:
    case AgentPhase::waiting:
        // A tool without a case here would leave the status empty.
        switch (tool) {
        case AgentConnectionTool::codexCLI:
            // Codex CLI alone words the two phases differently; the other tools ask for the same
            // step in both.
            row.status = phase == AgentPhase::actionRequired ? "在新终端打开 Codex" : "正在确认配置";
            break;
        case AgentConnectionTool::codexDesktop: row.status = "在 Codex 中完成插件连接"; break;
        case AgentConnectionTool::claudeCLI: row.status = "在 Claude 中发起一次任务"; break;
        case AgentConnectionTool::cursor: row.status = "在 Cursor Agent 中发起一次任务"; break;
        }
        break;
    case AgentPhase::complete:
        row.status = "已配置";
        row.checkmark = true;
        break;
    // The remaining phases, such as unconfigured and unavailable, show the caller's title, so an
    // empty title leaves the status empty.
    default: row.status = title; break;
    }
    row.statusOrange = phase == AgentPhase::unavailable;
    if (tool == AgentConnectionTool::cursor) row.note = "暂不支持授权和提问提醒。";
    else if (tool == AgentConnectionTool::codexDesktop && phase == AgentPhase::unconfigured) row.note = "暂无 Linux 版本";
    // As on the guide's card: nothing to connect while the desktop client is missing here.
    if (phase != AgentPhase::complete && !removing && !connections::desktopClientMissing(tool, phase)) {
        // The condition above rules out complete, so its case never runs.
        switch (phase) {
        case AgentPhase::hostUnavailable: row.connectTitle = "重新检测"; break;
        case AgentPhase::unconfigured: row.connectTitle = "连接"; break;
        case AgentPhase::actionRequired:
        case AgentPhase::waiting: row.connectTitle = "继续连接"; break;
        case AgentPhase::unavailable: row.connectTitle = "处理问题"; break;
        case AgentPhase::complete: break;
        }
        // A row without a button never gets here and keeps connectHelp empty.
        row.connectHelp = phase == AgentPhase::hostUnavailable || phase == AgentPhase::unconfigured
                              ? "添加本机连接配置，不改账号和对话。"
                              : "打开当前连接步骤";
    }
    return row;
}

std::string versionAndBuild(const std::optional<std::string>& version, const std::optional<std::string>& build) {
    // Only an absent value becomes the dash, and a present but empty text stays empty. Version
    // "1.2" without a build gives "1.2 (—)".
    return std::string(version ? *version : kMissingVersion) + " (" + std::string(build ? *build : kMissingVersion) + ")";
}

std::string supportInformation(const std::optional<std::string>& version, const std::optional<std::string>& build,
                               const std::string& systemLine) {
    return "Quorvin " + versionAndBuild(version, build) + "\n" + systemLine;
}

namespace {

std::string unquoted(std::string value) {
    // The size is tested first because front() and back() are undefined on an empty text, and a
    // lone quote would match itself as a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

// NAME="Debian GNU/Linux" and VERSION_ID="12" lose their quotes and join as "Debian GNU/Linux 12".
// Keys must match exactly, and a repeated key keeps its last value.
std::string systemLineFromOsRelease(std::string_view osRelease) {
    std::string name, versionId, pretty;
    std::istringstream lines{std::string(osRelease)};
    for (std::string line; std::getline(lines, line);) {
        // The first equals sign splits the line, so a value may hold others.
        const auto equals = line.find('=');
        if (equals == std::string::npos || line.starts_with('#')) continue;
        const auto key = line.substr(0, equals);
        const auto value = unquoted(line.substr(equals + 1));
        if (key == "NAME") name = value;
        else if (key == "VERSION_ID") versionId = value;
        else if (key == "PRETTY_NAME") pretty = value;
    }
    // A system that gives no VERSION_ID, such as a rolling release, goes by PRETTY_NAME; NAME
    // alone serves only when that is missing too.
    if (!name.empty() && !versionId.empty()) return name + " " + versionId;
    if (!pretty.empty()) return pretty;
    if (!name.empty()) return name;
    return "Linux";
}

bool languageRestartNoteShown(language::AppLanguage choice, const std::vector<std::string>& preferredLanguages,
                              std::string_view interfaceLanguage) {
    return language::resolvedIdentifier(choice, preferredLanguages) != interfaceLanguage;
}

// Matches exactly, case included, and leaves the fallback to the caller.
std::optional<SettingsSheetTopic> settingsSheetTopicFromRaw(std::string_view raw) {
    if (raw == "diagnostics") return SettingsSheetTopic::diagnostics;
    if (raw == "privacy") return SettingsSheetTopic::privacy;
    if (raw == "uninstall") return SettingsSheetTopic::uninstall;
    return std::nullopt;
}

SheetSize sheetSize(SettingsSheetTopic topic) {
    return topic == SettingsSheetTopic::diagnostics ? SheetSize{620, 540} : SheetSize{540, 400};
}

}  // namespace quorvin::settings
