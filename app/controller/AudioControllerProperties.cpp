// The published values as the views read them: enumerations as their raw texts, records as maps
// with their field names, sets as lists.
#include "app/controller/AudioController.h"

namespace quorvin::controller {
namespace {

// The length is passed explicitly because a string_view need not end in a zero byte. An empty view
// gives an empty QString, so a toRaw that falls through to its final return shows up in the views
// as empty text.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// A std::set iterates in sorted order without duplicates, so the views get a stable order whatever
// the order of insertion: "b" then "a" comes out as ["a", "b"].
QStringList list(const std::set<std::string>& values) {
    QStringList result;
    for (const auto& value : values) result.push_back(text(value));
    return result;
}

// No value and an empty set both become an empty list here. A caller that has to tell them apart
// must test the optional first, as foregroundSessionForQml does.
QStringList list(const std::optional<std::set<std::string>>& values) { return values ? list(*values) : QStringList{}; }

std::string_view toRaw(const connections::CodexConnectionState::Kind kind) {
    using Kind = connections::CodexConnectionState::Kind;
    // There is no default case, so the compiler can warn when an enumerator is added without its
    // text. The returned words are what the views compare against, so changing one means changing
    // its readers too.
    switch (kind) {
    case Kind::failed: return "failed";
    case Kind::notInstalled: return "notInstalled";
    case Kind::installed: return "installed";
    case Kind::connected: return "connected";
    }
    // Reached only for a value outside the cases above; returning an empty view keeps the function
    // from running off its end.
    return {};
}

std::string_view toRaw(terminals::AgentHostLocator::IssueKind kind) {
    using Kind = terminals::AgentHostLocator::IssueKind;
    // Same pattern as the connection kinds: one fixed word per case, and empty text for a value
    // that matches none.
    switch (kind) {
    case Kind::missing: return "missing";
    case Kind::incompatibleDesktop: return "incompatibleDesktop";
    case Kind::unverifiedDesktop: return "unverifiedDesktop";
    case Kind::renamedCursor: return "renamedCursor";
    }
    return {};
}

std::string_view toRaw(connections::AgentConnectionPresentation::DesktopPluginReload reload) {
    using Reload = connections::AgentConnectionPresentation::DesktopPluginReload;
    // Here none is a real word, "none", and not empty text, so a view can tell that no reload is
    // pending from an unmatched value.
    switch (reload) {
    case Reload::none: return "none";
    case Reload::restartRequired: return "restartRequired";
    case Reload::restarted: return "restarted";
    }
    return {};
}

}  // namespace

// Defined outside the unnamed namespace, so it has external linkage, while the toRaw it uses for
// the kind stays local to this file.
QVariantMap hostIssueMap(const terminals::AgentHostLocator::Issue& issue) {
    QVariantMap map{{QStringLiteral("kind"), text(toRaw(issue.kind))}};
    // The key is left out when the issue names no tool, so a reader has to check for it before
    // using it.
    if (issue.tool) map.insert(QStringLiteral("tool"), text(terminals::toRaw(*issue.tool)));
    return map;
}

QVariantMap AudioController::aiWorkSleepEvidenceForQml() const {
    return {{QStringLiteral("hasWorkingAgent"), m_aiWorkSleepEvidence.hasWorkingAgent}};
}

QVariantMap AudioController::externalSourceForQml() const {
    // No source is published as an empty map, which a view recognises by the missing "id".
    if (!m_externalSource) return {};
    // The cast selects QVariant's unsigned 64-bit constructor whatever integer type the id is
    // declared with; startTime below is treated the same way.
    QVariantMap map{{QStringLiteral("id"), static_cast<qulonglong>(m_externalSource->id)},
                    {QStringLiteral("pid"), m_externalSource->pid},
                    {QStringLiteral("name"), text(m_externalSource->name)}};
    // Optional fields are added only when they hold a value, so an absent key means unknown and
    // never an empty string or a zero put in its place.
    if (m_externalSource->bundleIdentifier) map.insert(QStringLiteral("bundleIdentifier"), text(*m_externalSource->bundleIdentifier));
    if (m_externalSource->startTime) map.insert(QStringLiteral("startTime"), static_cast<qulonglong>(*m_externalSource->startTime));
    return map;
}

QVariantMap AudioController::externalConnectionStatusForQml() const {
    return {{QStringLiteral("phase"), text(toRaw(m_externalConnectionStatus.phase))},
            {QStringLiteral("detail"), text(m_externalConnectionStatus.detail)}};
}

QStringList AudioController::excludedMediaAppsForQml() const { return list(m_excludedMediaApps); }

QString AudioController::selectedSnapshotForQml() const { return text(sound::toRaw(m_selectedSnapshot)); }

// The numbers go out as they are stored, without rounding or unit conversion; the key names carry
// the unit where there is one.
QVariantMap AudioController::renderedParametersForQml() const {
    return {{QStringLiteral("gainDB"), m_renderedParameters.gainDB},
            {QStringLiteral("lowGainDB"), m_renderedParameters.lowGainDB},
            {QStringLiteral("midGainDB"), m_renderedParameters.midGainDB},
            {QStringLiteral("lowPassCutoffHz"), m_renderedParameters.lowPassCutoffHz},
            {QStringLiteral("extraLowPassMix"), m_renderedParameters.extraLowPassMix}};
}

QString AudioController::workflowStateForQml() const { return text(activity::toRaw(m_workflowState)); }

QVariantMap AudioController::foregroundSessionForQml() const {
    // As with the external source, no foreground session gives an empty map and not a map of empty
    // fields.
    if (!m_foregroundSession) return {};
    const auto& session = *m_foregroundSession;
    QVariantMap map{{QStringLiteral("sessionID"), text(session.sessionId)},
                    {QStringLiteral("workflowState"), text(activity::toRaw(session.workflowState))},
                    {QStringLiteral("agentKind"), text(activity::toRaw(session.agentKind))}};
    if (session.terminalSurfaceId) map.insert(QStringLiteral("terminalSurfaceID"), text(*session.terminalSurfaceId));
    // The test is on the optional, not on the set's size: a set that is present but empty still
    // produces the key with an empty list, while a missing set produces no key. pendingQuestions
    // follows the same rule.
    if (session.pendingClaudeTools) map.insert(QStringLiteral("pendingClaudeTools"), list(session.pendingClaudeTools));
    if (session.pendingQuestions) map.insert(QStringLiteral("pendingQuestions"), list(session.pendingQuestions));
    if (session.terminalApplicationId) {
        map.insert(QStringLiteral("terminalApplicationID"), text(*session.terminalApplicationId));
    }
    return map;
}

QVariantMap AudioController::codexConnectionStateForQml() const {
    QVariantMap map{{QStringLiteral("kind"), text(toRaw(m_codexConnectionState.kind))}};
    // The message is exposed only in the failed state, so text still held in any other state does
    // not reach the views.
    if (m_codexConnectionState.kind == connections::CodexConnectionState::Kind::failed) {
        map.insert(QStringLiteral("message"), text(m_codexConnectionState.message));
    }
    return map;
}

QVariantMap AudioController::firstUseForQml() const {
    return {{QStringLiteral("disposition"), text(connections::toRaw(m_firstUse.disposition))}};
}

QStringList AudioController::verifiedToolsForQml() const {
    QStringList result;
    // The order of the list is the iteration order of m_verifiedTools; nothing is sorted here.
    for (const auto tool : m_verifiedTools) result.push_back(text(terminals::toRaw(tool)));
    return result;
}

QVariantMap AudioController::setupHostIssuesForQml() const {
    QVariantMap map;
    // Keyed by the tool's raw text. QVariantMap orders its keys as strings, so the views see the
    // tools alphabetically and not in the container's order.
    for (const auto& [tool, issue] : m_setupHostIssues) map.insert(text(terminals::toRaw(tool)), hostIssueMap(issue));
    return map;
}

QStringList AudioController::registeredTerminalSurfaceIDsForQml() const { return list(m_registeredTerminalSurfaceIDs); }

QVariantMap AudioController::appServerDiagnosticsForQml() const {
    QVariantMap map;
    for (const auto& [terminal, diagnostic] : m_appServerDiagnostics) map.insert(text(terminal), text(diagnostic));
    return map;
}

QString AudioController::desktopPluginReloadForQml() const { return text(toRaw(m_desktopPluginReload)); }

QString AudioController::foregroundSessionDescriptionForQml() const {
    // Asks foregroundSessionDescription() at each read, so this file keeps no converted copy that
    // could go stale.
    return QString::fromStdString(foregroundSessionDescription());
}

QString AudioController::snapshotDescriptionForQml() const { return QString::fromStdString(snapshotDescription()); }

}  // namespace quorvin::controller
