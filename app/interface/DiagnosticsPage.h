#pragma once
// The rows of the diagnostics page that are decided by the controller's state: the terminal probe
// block and its colour, the App Server line, the per-terminal agent rows and the sorted lists.
#include "app/terminals/AgentConnectionTool.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvin::interface {

enum class DiagnosticTone { secondary, green, orange, red, normal };

struct DiagnosticLine {
    std::string text;
    DiagnosticTone tone = DiagnosticTone::secondary;
    friend bool operator==(const DiagnosticLine&, const DiagnosticLine&) = default;
};

// Four lines: the focused terminal ("无" without one), the registered count, whether it matches
// ("是"/"否") and the probe's diagnostic. Secondary without a focused terminal, green when it is
// registered, orange otherwise. The text is Chinese, made from one format with its values;
// `translate` runs on it whole.
DiagnosticLine terminalProbeBlock(const std::optional<std::string>& focusedSurfaceID,
                                  const std::set<std::string>& registeredSurfaceIDs, const std::string& probeDiagnostic,
                                  const std::function<std::string(const std::string&)>& translate = {});

// The App Server entry of the focused terminal: red when it begins "已断线"; nothing without one.
std::optional<DiagnosticLine> appServerLine(const std::optional<std::string>& focusedSurfaceID,
                                            const std::map<std::string, std::string>& appServerDiagnostics);

// One row per terminal, sorted by id: the last 6 characters of the id and its entry.
std::vector<std::pair<std::string, std::string>> agentEventRows(const std::map<std::string, std::string>& appServerDiagnostics);

// The support summary at the head of a tool's connection details; the command-line tools say how
// far the way back reaches in each terminal. A Chinese source text, composed for the translator.
std::string toolSupportSummary(terminals::AgentConnectionTool tool);

// Sorted ascending, joined with ", ".
std::string sortedJoined(const std::set<std::string>& identifiers);

}  // namespace quorvin::interface
