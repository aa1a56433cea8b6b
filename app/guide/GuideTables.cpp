/*
 * Carries values between QML and the guide's decision functions. A typical call parses the raw
 * tool name and the presentation map into typed values, asks a free function such as
 * guideDetailCard for a decision, and flattens the result into a map, list or string for the
 * views. presentationFromVariant is the shared way in for presentations, and several results leave
 * as names picked from small tables by enum value, so those tables must follow the order of their
 * enums. The object holds no state apart from an icon table built on first use, so calls may come
 * in any order.
 */
#include "app/guide/GuideTables.h"

#include "app/guide/GuidePresentation.h"
#include "app/interface/SymbolIcons.h"
#include "app/language/Localize.h"
#include "app/terminals/TerminalReach.h"

#include <QFile>
#include <map>

namespace quorvin::guide {

namespace {

using Phase = AgentConnectionPresentation::Phase;
using IssueKind = terminals::AgentHostLocator::IssueKind;

// The length is passed along because a string_view need not end in a null character.
QString text(std::string_view raw) { return QString::fromUtf8(raw.data(), int(raw.size())); }

// An unknown or empty name falls back to codexCLI. Code that must tell "no tool" from a real one
// has to call agentConnectionToolFromRaw itself, as completion does.
AgentConnectionTool toolOf(const QString& raw) {
    return terminals::agentConnectionToolFromRaw(raw.toStdString()).value_or(AgentConnectionTool::codexCLI);
}

// A value that cannot become a map comes back unchanged. presentationFromVariant relies on this to
// read a state given as a bare string.
QVariant plain(QVariant value) {
    // QML hands JavaScript objects over as QJSValue; QVariant converts them to maps.
    if (value.canConvert<QVariantMap>() && value.typeId() != QMetaType::QVariantMap) value = value.toMap();
    return value;
}

// A name's position is taken as the enumerator's value, so the enum must count from 0 without gaps
// and the table must list the names in the same order. "waiting" is at index 3 of kPhases and
// becomes Phase(3). The match is exact and case-sensitive; anything else gives nullopt, and the
// caller picks the default.
template <typename Enum, std::size_t N>
std::optional<Enum> fromNames(const QString& raw, const std::array<const char*, N>& names) {
    for (std::size_t i = 0; i < N; ++i)
        if (raw == QLatin1String(names[i])) return Enum(i);
    return std::nullopt;
}

ConnectionAssistantPresentation assistantOf(const QString& tool, const QVariant& presentation, bool reviewed) {
    return ConnectionAssistantPresentation(toolOf(tool), presentationFromVariant(presentation), reviewed);
}

// Dots turn into dashes, so "a.b" gives ":/quorvin/guide/symbols/a-b.svg". Only the path is built
// here; guideSymbolSource tests whether the file exists.
QString symbolFile(const QString& symbol) {
    QString name = symbol;
    name.replace(QLatin1Char('.'), QLatin1Char('-'));
    return QStringLiteral(":/quorvin/guide/symbols/") + name + QStringLiteral(".svg");
}

}  // namespace

// Reading cannot fail: a missing key gives an empty string or false, and an unrecognised enum name
// gives that field's default.
AgentConnectionPresentation presentationFromVariant(const QVariant& value) {
    // These three tables are indexed by enum value through fromNames. An enumerator inserted in
    // the middle needs its name inserted at the same place here, or the later names read as the
    // wrong value.
    static constexpr std::array<const char*, 6> kPhases{"hostUnavailable", "unconfigured", "actionRequired",
                                                        "waiting",         "complete",     "unavailable"};
    static constexpr std::array<const char*, 4> kIssues{"missing", "incompatibleDesktop", "unverifiedDesktop",
                                                        "renamedCursor"};
    static constexpr std::array<const char*, 3> kReloads{"none", "restartRequired", "restarted"};
    AgentConnectionPresentation presentation;
    const QVariantMap map = plain(value).toMap();
    const QVariant stateValue = plain(map.value("state"));
    const QVariantMap state = stateValue.toMap();
    // The state comes in two shapes. {state: {phase: "waiting"}} takes the phase from the inner
    // map; {state: "complete"} has no inner map, so the string itself is the phase.
    const QString phase = state.isEmpty() ? stateValue.toString() : state.value("phase").toString();
    presentation.state.phase = fromNames<Phase>(phase, kPhases).value_or(Phase::unconfigured);
    // An issue is read for this phase alone and ignored in the others. When the phase came as a
    // bare string the inner map is empty, so the kind falls back to missing.
    if (presentation.state.phase == Phase::hostUnavailable) {
        const QVariantMap issue = plain(state.value("issue")).toMap();
        terminals::AgentHostLocator::Issue parsed;
        parsed.kind = fromNames<IssueKind>(issue.value("kind").toString(), kIssues).value_or(IssueKind::missing);
        // Parsed without toolOf, so that an unrecognised tool stays unset and does not turn into
        // codexCLI.
        parsed.tool = terminals::agentConnectionToolFromRaw(issue.value("tool").toString().toStdString());
        presentation.state.issue = parsed;
    }
    presentation.title = map.value("title").toString().toStdString();
    presentation.guidance = map.value("guidance").toString().toStdString();
    presentation.configured = map.value("configured").toBool();
    presentation.canUpdateDesktopPlugin = map.value("canUpdateDesktopPlugin").toBool();
    presentation.canRetryDesktopSetup = map.value("canRetryDesktopSetup").toBool();
    presentation.desktopPluginReload =
        fromNames<AgentConnectionPresentation::DesktopPluginReload>(map.value("desktopPluginReload").toString(), kReloads)
            .value_or(AgentConnectionPresentation::DesktopPluginReload::none);
    return presentation;
}

QString guideSymbolSource(const QString& symbol) {
    // Without this check an empty name would be looked up as ":/quorvin/guide/symbols/.svg".
    if (symbol.isEmpty()) return {};
    // Either source is enough. The address carries the symbol's own name, dots included, and not
    // the path of the file that was found.
    if (QFile::exists(symbolFile(symbol)) || interface::symbolIconFile(symbol.toStdString()))
        return QStringLiteral("image://guidesymbol/") + symbol;
    return {};
}

QString GuideTables::toolName(const QString& tool) const { return QString::fromStdString(connections::displayName(toolOf(tool))); }

// The list keeps the order of kGuideTools. These raw names are also the keys that completion looks
// up in its presentations map.
QStringList GuideTables::tools() const {
    QStringList list;
    for (const auto tool : kGuideTools) list.append(text(terminals::toRaw(tool)));
    return list;
}

// The icon is looked up by the raw name rather than the parsed tool, so the fallback to codexCLI
// supplies the card's words but not its icon.
QVariantMap GuideTables::toolCard(const QString& tool, const QVariant& presentation, bool removing) const {
    const auto card = guideToolCard(toolOf(tool), presentationFromVariant(presentation), removing);
    return {{"name", QString::fromStdString(card.name)},         {"subtitle", text(card.subtitle)},
            {"actionWord", text(card.actionWord)}, {"pressable", card.pressable},
            {"connected", card.connected},     {"accentWord", card.accentWord},
            {"hint", text(card.hint)},         {"icon", toolIcon(tool)},
            {"terminalBadge", card.terminalBadge}};
}

QVariantList GuideTables::terminalCompatibilityRows() const {
    QVariantList rows;
    for (const auto& row : terminals::terminalCompatibilityRows())
        rows.append(QVariantMap{{"title", text(row.title)}, {"list", text(row.names)}, {"text", text(row.text)}});
    return rows;
}

QVariantMap GuideTables::completion(const QVariantMap& presentations, const QString& selectedTool,
                                    bool connectionOnly) const {
    // No fallback here: an empty or unknown selection must stay unset, because
    // guideShowsConnectOtherTools is told whether a tool is selected at all.
    const auto selected = terminals::agentConnectionToolFromRaw(selectedTool.toStdString());
    const auto result = guideCompletion(
        [&presentations](AgentConnectionTool tool) {
            // A tool without an entry in the map yields an invalid variant, which reads as
            // unconfigured. The lookup borrows presentations by reference, so it is valid only
            // during this call.
            return presentationFromVariant(presentations.value(text(terminals::toRaw(tool))));
        },
        selected, connectionOnly);
    return {{"canComplete", result.canComplete},
            {"title", text(result.title)},
            {"prominent", result.prominent},
            {"connectOtherTools", guideShowsConnectOtherTools(connectionOnly, result, selected.has_value())}};
}

QString GuideTables::deferTitle(bool connectionOnly) const { return text(guideDeferTitle(connectionOnly)); }

QString GuideTables::prepareCall(const QString& tool, const QVariant& presentation, bool desktopRemovalInProgress) const {
    // Indexed by the value guidePrepareCall returns: 0 gives the empty string, 2 gives
    // "installDesktopConnection". The views receive only the name; nothing is called from here.
    static constexpr const char* kCalls[] = {"", "connectCodexCLI", "installDesktopConnection", "setClaudeCodeIntegrationEnabled",
                                             "setCursorIntegrationEnabled"};
    return QString::fromLatin1(
        kCalls[int(guidePrepareCall(toolOf(tool), presentationFromVariant(presentation), desktopRemovalInProgress))]);
}

// The phase and the primary action go out as bare numbers, so reordering either enum changes what
// the views receive without any error here.
QVariantMap GuideTables::assistant(const QString& tool, const QVariant& presentation, bool hooksReviewed) const {
    const auto a = assistantOf(tool, presentation, hooksReviewed);
    return {{"phase", int(a.phase)},
            {"primaryAction", int(a.primaryAction)},
            {"showsHelp", a.showsConnectionHelp()},
            {"canStartUsing", a.canStartUsing},
            {"canFinishSetup", a.canFinishSetup}};
}

QVariantList GuideTables::progressSteps(const QString& tool, const QVariant& presentation, bool hooksReviewed) const {
    // Indexed by the step's state: value 1 becomes "current". A new state needs its name at the
    // matching place, since the index is not checked.
    static constexpr const char* kStates[] = {"done", "current", "pending", "attention"};
    QVariantList list;
    for (const auto& step : guideProgressSteps(assistantOf(tool, presentation, hooksReviewed)))
        list.append(QVariantMap{{"title", text(step.title)},
                                {"state", QString::fromLatin1(kStates[int(step.state)])},
                                {"highlighted", step.highlighted},
                                {"spoken", text(step.spoken)}});
    return list;
}

QVariantMap GuideTables::detailCard(const QString& tool, const QVariant& presentation, bool hooksReviewed,
                                    bool cursorOpening, bool hasDesktopOpenIssue, bool hasCursorOpenError) const {
    // Indexed by the card's primary value, 0 to 7, without a range check: 5 becomes "command" and
    // 7 "none".
    static constexpr const char* kPrimary[] = {"actions", "retryHost", "openDesktopPlugin", "updateDesktopPlugin",
                                               "retryDesktopConnection", "command", "openCursor", "none"};
    // Parsed once and given to both the card and the assistant, so the two decide from the same
    // state.
    const auto state = presentationFromVariant(presentation);
    const auto card = guideDetailCard(toolOf(tool), state, ConnectionAssistantPresentation(toolOf(tool), state, hooksReviewed),
                                      cursorOpening, hasDesktopOpenIssue, hasCursorOpenError);
    QStringList instructions;
    for (const auto line : card.desktopInstructions) instructions.append(text(line));
    return {{"success", card.success},
            {"actionTitle", QString::fromStdString(card.actionTitle)},
            {"desktopInstructions", instructions},
            {"actionGuidance", QString::fromStdString(card.actionGuidance)},
            {"limitedSupportNote", card.limitedSupportNote},
            {"primary", QString::fromLatin1(kPrimary[int(card.primary)])},
            {"primaryLabel", text(card.primaryLabel)},
            {"primaryIdentifier", text(card.primaryIdentifier)},
            {"command", text(card.command)},
            {"showsDesktopOpenIssue", card.showsDesktopOpenIssue},
            {"showsCursorOpenError", card.showsCursorOpenError},
            {"hooksLabel", text(card.hooksLabel)},
            {"hooksIdentifier", text(card.hooksIdentifier)},
            {"hooksReviewedValue", card.hooksReviewedValue},
            {"followUpHint", QString::fromStdString(card.followUpHint)},
            {"configurationNote", QString::fromStdString(card.configurationNote)},
            {"showsHelp", card.showsHelp},
            {"showsTerminalCompatibility", card.showsTerminalCompatibility},
            {"showsInstallLink", card.showsInstallLink},
            {"installLabel", QString::fromStdString(card.installLabel)},
            {"installAddress", QString::fromStdString(card.installAddress)},
            {"showsLocateExecutable", card.showsLocateExecutable},
            {"locateMessage", text(card.locateMessage)}};
}

// Builds the same assistant from the same arguments as assistant and progressSteps do, so the help
// agrees with the phase and steps shown beside it.
QVariantMap GuideTables::helpContent(const QString& tool, const QVariant& presentation, bool hooksReviewed) const {
    const auto content = guideHelpContent(assistantOf(tool, presentation, hooksReviewed));
    QStringList lines;
    for (const auto& line : content.lines) lines.append(QString::fromStdString(line));
    return {{"warning", QString::fromStdString(content.warning)}, {"lines", lines}, {"closing", text(content.closing)}};
}

QString GuideTables::copyLabel(const QString& command, bool copied) const {
    return QString::fromStdString(guideCopyLabel(command.toStdString(), copied));
}

QString GuideTables::toolIcon(const QString& tool) const {
    // Loaded once per process; a missing image leaves the tool without one (the view then draws "app").
    static const std::map<QString, QString> icons = [] {
        std::map<QString, QString> found;
        for (const auto each : kGuideTools) {
            // Only iconName is used, so an empty presentation is enough to get the card.
            const auto card = guideToolCard(each, {}, false);
            // QFile needs the ":/" form and QML needs a URL. An iconName of "x" is tested as
            // ":/quorvin/guide/x.png" and stored as "qrc:/quorvin/guide/x.png".
            const QString path = QStringLiteral(":/quorvin/guide/") + QString::fromStdString(card.iconName) + QStringLiteral(".png");
            if (QFile::exists(path)) found.emplace(text(terminals::toRaw(each)), QStringLiteral("qrc") + path);
        }
        return found;
    }();
    const auto found = icons.find(tool);
    return found == icons.end() ? QString() : found->second;
}

// The page counts from 0 and the label from 1: page 1 with count 3 passes "2" and "3" to the text.
QString GuideTables::pageIndicatorLabel(int page, int count) const {
    return QString::fromStdString(
        language::composeText("介绍第 %lld 页，共 %lld 页", {std::to_string(page + 1), std::to_string(count)}));
}

// The guide:: qualifier is needed because this method hides the free function of the same name.
QString GuideTables::formatClock(double seconds) const { return QString::fromStdString(guide::formatClock(seconds)); }

}  // namespace quorvin::guide
