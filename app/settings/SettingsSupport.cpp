/*
 * Turns the values QML passes into the types the settings tables take, and hands the answers back
 * as Qt strings, maps and sizes. A raw name that does not parse gives an empty map for a tool's
 * row, the system choice for a language and the privacy sheet for a topic. The version texts, the
 * system line and the clipboard are fetched anew on each call, while the language values are
 * filled in by the constructor and then change only through their properties.
 */
#include "app/settings/SettingsSupport.h"

#include "app/language/AppLanguage.h"
#include "app/language/InterfaceLanguage.h"
#include "app/platform/Bundle.h"
#include "app/settings/SettingsTables.h"
#include "app/support/BoundedRead.h"

#include <QClipboard>
#include <QGuiApplication>

namespace quorvin::settings {
namespace {

// The controller publishes the state as {phase, issue}; stand-ins may give the raw phase alone.
AgentPhase phaseOf(const QVariant& presentation) {
    // A presentation that is no map, or has no state, ends as an empty text and so comes out as
    // unconfigured, as does a phase name not listed below.
    QVariant state = presentation.toMap().value(QStringLiteral("state"));
    if (state.typeId() == QMetaType::QVariantMap) state = state.toMap().value(QStringLiteral("phase"));
    const QString raw = state.toString();
    if (raw == QLatin1String("hostUnavailable")) return AgentPhase::hostUnavailable;
    if (raw == QLatin1String("actionRequired")) return AgentPhase::actionRequired;
    if (raw == QLatin1String("waiting")) return AgentPhase::waiting;
    if (raw == QLatin1String("complete")) return AgentPhase::complete;
    if (raw == QLatin1String("unavailable")) return AgentPhase::unavailable;
    return AgentPhase::unconfigured;
}

// The first file that can be read decides, even when it names no system; the second is tried only
// if that read fails. With neither, the empty text gives "Linux".
std::string systemLine() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        // Links are followed because /etc/os-release is commonly a symlink to the copy under
        // /usr/lib.
        const auto read = support::readFileBounded(path, {.maximumBytes = 64 * 1024, .refuseSymlink = false});
        if (read) return systemLineFromOsRelease(*read.contents);
    }
    return systemLineFromOsRelease({});
}

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

SettingsSupport::SettingsSupport(QObject* parent)
    : QObject(parent), m_interfaceLanguage(q(language::interfaceLanguage())) {
    for (const auto& preferred : language::systemPreferredLanguages()) m_preferredLanguages.append(q(preferred));
}

// An unknown tool gives a map without any keys. Otherwise all the keys are there, and an absent
// note or connectTitle arrives as an empty string, so the page cannot tell absent from empty.
QVariantMap SettingsSupport::agentRow(const QString& tool, const QVariant& presentation, bool removing) const {
    const auto parsed = terminals::agentConnectionToolFromRaw(tool.toStdString());
    if (!parsed) return {};
    const QString title = presentation.toMap().value(QStringLiteral("title")).toString();
    const auto row = settingsAgentRow(*parsed, phaseOf(presentation), title.toStdString(), removing);
    return {{"showsStatus", row.showsStatus},
            {"checkmark", row.checkmark},
            {"status", q(row.status)},
            {"statusOrange", row.statusOrange},
            {"note", row.note ? q(*row.note) : QString()},
            {"connectTitle", row.connectTitle ? q(*row.connectTitle) : QString()},
            {"connectHelp", q(row.connectHelp)}};
}

std::pair<std::optional<std::string>, std::optional<std::string>> SettingsSupport::versionKeys() const {
    // Read on each use, never kept: an update replaces the Info keys under a running window.
    const auto read = [](const platform::Bundle& bundle) {
        return std::pair{bundle.infoText("CFBundleShortVersionString"), bundle.infoText("CFBundleVersion")};
    };
    if (m_bundlePrefix.isEmpty()) return read(platform::Bundle::main());
    return read(platform::Bundle(m_bundlePrefix.toStdString()));
}

QString SettingsSupport::versionAndBuild() const {
    const auto [version, build] = versionKeys();
    return q(settings::versionAndBuild(version, build));
}

QString SettingsSupport::supportInformation() const {
    const auto [version, build] = versionKeys();
    return q(settings::supportInformation(version, build, systemLine()));
}

bool SettingsSupport::copySupportInformation() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    const QString text = supportInformation();
    clipboard->setText(text);
    // setText reports nothing, so reading the text back is the only way to learn whether the copy
    // took.
    return clipboard->text() == text;
}

bool SettingsSupport::restartNoteShown(const QString& choice) const {
    // A choice that does not parse counts as following the system, so it is resolved through the
    // preferred languages.
    const auto chosen = language::appLanguageFromRaw(choice.toStdString()).value_or(language::AppLanguage::system);
    std::vector<std::string> preferred;
    for (const auto& entry : m_preferredLanguages) preferred.push_back(entry.toStdString());
    return languageRestartNoteShown(chosen, preferred, m_interfaceLanguage.toStdString());
}

QSize SettingsSupport::sheetSize(const QString& topic) const {
    // An unknown topic gets the privacy sheet's 540 × 400, not an empty size.
    const auto parsed = settingsSheetTopicFromRaw(topic.toStdString()).value_or(SettingsSheetTopic::privacy);
    const auto size = settings::sheetSize(parsed);
    return {size.width, size.height};
}

}  // namespace quorvin::settings
