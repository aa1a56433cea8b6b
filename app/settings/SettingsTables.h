#pragma once
// The settings window's tables: what a tool's row says and offers, the version line and the
// support information the about page copies, the operating-system line, the language restart
// note and the help sheets' sizes. Pure functions.
#include "app/connections/presentation/AgentConnectionPresentation.h"
#include "app/language/AppLanguage.h"
#include "app/terminals/AgentConnectionTool.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::settings {

using AgentPhase = connections::AgentConnectionPresentation::Phase;

struct SettingsAgentRowPresentation {
    bool showsStatus = true;
    bool checkmark = false;          // green "checkmark.circle.fill" before the status
    std::string status;              // Chinese source text, or the presentation's title as given
    bool statusOrange = false;
    std::optional<std::string> note;
    std::optional<std::string> connectTitle;  // nothing: no connect button
    std::string connectHelp;
    friend bool operator==(const SettingsAgentRowPresentation&, const SettingsAgentRowPresentation&) = default;
};

// `title` is the tool's presentation title; `removalInProgress` the desktop removal flag. The
// Codex desktop row offers no connect button while its client is missing here.
SettingsAgentRowPresentation settingsAgentRow(terminals::AgentConnectionTool tool, AgentPhase phase,
                                              const std::string& title, bool desktopRemovalInProgress);

// "—" for a missing version or build.
inline constexpr std::string_view kMissingVersion = "—";
// "1.2 (34)", the placeholder value of the version line "版本 %@".
std::string versionAndBuild(const std::optional<std::string>& version, const std::optional<std::string>& build);
// "Quorvin 1.2 (34)\n<system line>", without a line feed at the end.
std::string supportInformation(const std::optional<std::string>& version, const std::optional<std::string>& build,
                               const std::string& systemLine);
// The system line from the text of /etc/os-release: NAME and VERSION_ID ("Debian GNU/Linux 12"),
// else PRETTY_NAME, else "Linux".
std::string systemLineFromOsRelease(std::string_view osRelease);

// Whether the restart note shows: the chosen language resolved against the system's preferred
// languages differs from the language the running process resolved once for its whole life.
// Resolved identifiers are compared, not choices ("system" may well mean the running language).
bool languageRestartNoteShown(language::AppLanguage choice, const std::vector<std::string>& preferredLanguages,
                              std::string_view interfaceLanguage);

enum class SettingsSheetTopic { diagnostics, privacy, uninstall };
std::optional<SettingsSheetTopic> settingsSheetTopicFromRaw(std::string_view raw);
struct SheetSize {
    int width = 0, height = 0;
    friend bool operator==(const SheetSize&, const SheetSize&) = default;
};
SheetSize sheetSize(SettingsSheetTopic topic);

}  // namespace quorvin::settings
