/*
 * Translates between the loose values QML passes and the typed inputs of the pure functions that
 * decide what the daily menu shows. A call runs in three steps: the helpers in the unnamed
 * namespace unwrap and parse variants into enumerators, optionals and structs, a pure function
 * decides, and its result is packed into a map, list or text again. Unknown or missing input ends
 * in a fallback or an empty result, not in an error. The methods are const and keep no state
 * between calls, so the views can call them in whatever order they like.
 */
#include "app/interface/MenuTables.h"

#include "app/interface/ConnectionControls.h"
#include "app/interface/DailyMenuStatus.h"
#include "app/interface/DiagnosticsPage.h"
#include "app/interface/MediaSection.h"
#include "app/interface/MenuGeometry.h"
#include "app/interface/ModeMenu.h"
#include "app/interface/SymbolIcons.h"
#include "app/interface/Texts.h"

#include <QJSValue>

namespace quorvin::interface {
namespace {

using connections::AgentConnectionPresentation;
using handoff::GlobalHandoffPolicy;
using handoff::NarrativePresentationSnapshot;

// A JavaScript value can arrive wrapped as a QJSValue, which the typeId tests below would take for
// neither a map nor a text. Unwrapping it first lets them see the contents; other variants pass
// through unchanged.
QVariant plain(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QJSValue>()) return value.value<QJSValue>().toVariant();
    return value;
}

// A value that cannot be read as a map gives an empty one, so lookups in it yield invalid variants
// and then the fallbacks of the parsers.
QVariantMap mapOf(const QVariant& value) { return plain(value).toMap(); }
QVariantList listOf(const QVariant& value) { return plain(value).toList(); }

// Undefined, null and "" all become nullopt, so the pure functions need not tell an empty text
// from an absent one. A number still counts as text: 0 gives "0".
std::optional<std::string> optionalText(const QVariant& value) {
    const QVariant v = plain(value);
    if (!v.isValid() || v.isNull()) return std::nullopt;
    const QString text = v.toString();
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

std::string text(const QVariant& value) { return plain(value).toString().toStdString(); }

// The comparison is exact and case-sensitive; an empty or new raw text becomes unknown.
GlobalHandoffPolicy::State agentState(const QString& raw) {
    using S = GlobalHandoffPolicy::State;
    if (raw == QLatin1String("working")) return S::working;
    if (raw == QLatin1String("ready")) return S::ready;
    if (raw == QLatin1String("permission")) return S::permission;
    if (raw == QLatin1String("question")) return S::question;
    return S::unknown;
}

// Keeps the order of the list and its duplicates. An entry that is not a map still adds an agent,
// with empty id and label and the state unknown, so the count matches the list.
std::vector<GlobalHandoffPolicy::Agent> agents(const QVariant& value) {
    std::vector<GlobalHandoffPolicy::Agent> result;
    for (const auto& entry : listOf(value)) {
        const auto map = mapOf(entry);
        GlobalHandoffPolicy::Agent agent;
        agent.id = text(map.value("id"));
        agent.label = text(map.value("label"));
        agent.state = agentState(map.value("state").toString());
        agent.questionToken = optionalText(map.value("questionToken"));
        result.push_back(std::move(agent));
    }
    return result;
}

AgentConnectionPresentation::Phase phaseOf(const QVariant& value) {
    using P = AgentConnectionPresentation::Phase;
    // A presentation {state, title, ...}, its state {phase, issue}, or the phase's raw text.
    QVariant v = plain(value);
    // Peels the outer record first, then the state record. {state: {phase: "waiting"}} becomes
    // {phase: "waiting"} here and "waiting" on the next line; if state is already a text, the next
    // line leaves it alone.
    if (v.typeId() == QMetaType::QVariantMap && v.toMap().contains("state")) v = plain(v.toMap().value("state"));
    if (v.typeId() == QMetaType::QVariantMap) v = plain(v.toMap().value("phase"));
    const QString raw = v.toString();
    if (raw == QLatin1String("hostUnavailable")) return P::hostUnavailable;
    if (raw == QLatin1String("actionRequired")) return P::actionRequired;
    if (raw == QLatin1String("waiting")) return P::waiting;
    if (raw == QLatin1String("complete")) return P::complete;
    if (raw == QLatin1String("unavailable")) return P::unavailable;
    // An absent field also ends here, as its text is empty: a tool the caller says nothing about
    // counts as unconfigured.
    return P::unconfigured;
}

// Takes the raw activity text; an empty or unknown one counts as waiting.
NarrativePresentationSnapshot::Activity activityOf(const QString& raw) {
    using A = NarrativePresentationSnapshot::Activity;
    if (raw == QLatin1String("handling")) return A::handling;
    if (raw == QLatin1String("available")) return A::available;
    if (raw == QLatin1String("manual")) return A::manual;
    return A::waiting;
}

// Accepts either a status record with a phase or the bare phase text. What externalPhaseFromRaw
// does not recognise becomes idle.
ExternalPhase externalPhase(const QVariant& status) {
    QVariant v = plain(status);
    if (v.typeId() == QMetaType::QVariantMap) v = v.toMap().value("phase");
    return externalPhaseFromRaw(v.toString().toStdString()).value_or(ExternalPhase::idle);
}

// Accepts a record or a bare text. In a record "kind" wins over "state" when both are there, and
// the message is kept only for failed; a bare "failed" therefore carries an empty message.
connections::CodexConnectionState codexState(const QVariant& value) {
    using K = connections::CodexConnectionState::Kind;
    QVariant v = plain(value);
    QString raw;
    QString message;
    if (v.typeId() == QMetaType::QVariantMap) {
        const auto map = v.toMap();
        raw = map.contains("kind") ? map.value("kind").toString() : map.value("state").toString();
        message = map.value("message").toString();
    } else {
        raw = v.toString();
    }
    if (raw == QLatin1String("failed")) return {K::failed, message.toStdString()};
    if (raw == QLatin1String("installed")) return {K::installed, {}};
    if (raw == QLatin1String("connected")) return {K::connected, {}};
    return {K::notInstalled, {}};
}

// A key missing from the map is no error: flags become false, issues nullopt, the phases
// unconfigured and the Codex state notInstalled. A misspelt key is therefore silent, so the names
// here must match what the views send.
ConnectionFields connectionFields(const QVariantMap& f) {
    ConnectionFields fields;
    fields.codexConnectionState = codexState(f.value("codexConnectionState"));
    fields.desktopRemovalInProgress = f.value("desktopRemovalInProgress").toBool();
    fields.desktopSetupIssue = optionalText(f.value("desktopSetupIssue"));
    fields.desktopExperimentEnabled = f.value("desktopExperimentEnabled").toBool();
    fields.desktopConnectionPrepared = f.value("desktopConnectionPrepared").toBool();
    fields.claudeCodeIntegrationEnabled = f.value("claudeCodeIntegrationEnabled").toBool();
    fields.claudeSetupIssue = optionalText(f.value("claudeSetupIssue"));
    fields.cursorIntegrationEnabled = f.value("cursorIntegrationEnabled").toBool();
    fields.cursorSetupIssue = optionalText(f.value("cursorSetupIssue"));
    fields.claudePhase = phaseOf(f.value("claudeState"));
    fields.cursorPhase = phaseOf(f.value("cursorState"));
    return fields;
}

// Gives nullopt for a name that is no known tool. Each caller picks its own answer for that case,
// from an empty text to the name itself.
std::optional<AgentConnectionTool> toolOf(const QString& raw) {
    return terminals::agentConnectionToolFromRaw(raw.toStdString());
}

QString q(const std::string& text) { return QString::fromStdString(text); }
// Passes the size along because a string_view need not end in a zero byte.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString toneName(DiagnosticTone tone) {
    switch (tone) {
    case DiagnosticTone::secondary: return QStringLiteral("secondary");
    case DiagnosticTone::green: return QStringLiteral("green");
    case DiagnosticTone::orange: return QStringLiteral("orange");
    case DiagnosticTone::red: return QStringLiteral("red");
    case DiagnosticTone::normal: return QStringLiteral("normal");
    }
    // Reached only if the value is none of the listed enumerators; the switch has no default, so a
    // compiler can warn when a new tone is not handled.
    return QStringLiteral("secondary");
}

// The set drops duplicates and orders the texts by their bytes, not by the rules of a language.
std::set<std::string> textSet(const QVariant& value) {
    std::set<std::string> set;
    for (const auto& entry : listOf(value)) set.insert(entry.toString().toStdString());
    return set;
}

std::map<std::string, std::string> textMap(const QVariant& value) {
    std::map<std::string, std::string> map;
    const auto source = mapOf(value);
    for (auto it = source.begin(); it != source.end(); ++it) map[it.key().toStdString()] = it.value().toString().toStdString();
    return map;
}

}  // namespace

// Only maps and texts are tested for emptiness. Another valid value counts as present whatever it
// holds, so a countdown of 0 is still a countdown.
bool isPresent(const QVariant& value) {
    const QVariant v = plain(value);
    if (!v.isValid() || v.isNull()) return false;
    if (v.typeId() == QMetaType::QVariantMap) return !v.toMap().isEmpty();
    if (v.typeId() == QMetaType::QString) return !v.toString().isEmpty();
    return true;
}

QVariantMap MenuTables::status(const QVariantMap& in) const {
    DailyMenuStatusInputs inputs;
    // The default true applies only when the key is missing. A key that is there with an undefined
    // or null value reads as false.
    inputs.enabled = in.value("enabled", true).toBool();
    // An absent or unknown mode is treated as music, the same fallback modeItem uses, so the
    // status and the mode button agree.
    inputs.mode = handoff::mediaModeFromRaw(text(in.value("mode"))).value_or(handoff::MediaMode::music);
    const auto presentation = mapOf(in.value("presentation"));
    inputs.presentation.hasAvailableMedia = presentation.value("hasAvailableMedia").toBool();
    inputs.presentation.activity = activityOf(presentation.value("activity").toString());
    inputs.pending = agents(in.value("pending"));
    inputs.countdown = isPresent(in.value("countdown"));
    inputs.blockedSessionCount = in.value("blockedSessionCount").toInt();
    inputs.handoffAgents = agents(in.value("handoffAgents"));
    const auto states = listOf(in.value("toolStates"));
    // Fills every slot whatever the length of the list. With two states given, slots 0 and 1 are
    // parsed and the rest become unconfigured; surplus states are ignored. The order is the tool
    // order, as nothing in the list names a tool.
    for (std::size_t i = 0; i < inputs.toolStates.size(); ++i)
        inputs.toolStates[i] = i < static_cast<std::size_t>(states.size()) ? phaseOf(states[static_cast<qsizetype>(i)])
                                                                           : AgentConnectionPresentation::Phase::unconfigured;
    inputs.hasVerifiedExternalAudio = in.value("hasVerifiedExternalAudio").toBool();
    inputs.hasExternalSource = isPresent(in.value("externalSource"));
    const auto phase = externalPhase(in.value("externalConnectionStatus"));
    // Only these two phases raise an issue. As an absent or unknown status was turned into idle
    // above, missing data raises none.
    inputs.soundIssue = phase == ExternalPhase::failed || phase == ExternalPhase::releaseBlocked;
    inputs.snapshot = sound::audioSnapshotFromRaw(text(in.value("selectedSnapshot"))).value_or(AudioSnapshot::neutral);

    const auto status = DailyMenuStatus::make(inputs);
    const auto shown = status.presentation();
    // Indexed by the enumerator's integer value, so the names must stand in the order of the
    // enumeration. A new enumerator needs its name here too, or the lookup reads past the end.
    static constexpr const char* kHints[] = {"connect", "continueSetup", "check", "none"};
    return {{"title", q(shown.title)},
            {"detail", shown.detail ? q(*shown.detail) : QString()},
            {"symbol", q(shown.symbol)},
            {"hint", QString::fromLatin1(kHints[static_cast<int>(status.connectionHint)])},
            {"connectionTitle", q(connectionButtonTitle(status.connectionHint))}};
}

QVariantMap MenuTables::mediaRow(const QVariantMap& in) const {
    MediaRowInputs inputs;
    inputs.owner = optionalText(in.value("owner"));
    inputs.applicationName = optionalText(in.value("applicationName"));
    inputs.applicationRuns = in.value("applicationRuns").toBool();
    inputs.hasIcon = in.value("hasIcon").toBool();
    inputs.enabled = in.value("enabled", true).toBool();
    // The qualification is needed: inside the class the bare name finds the member function first,
    // which takes a map and not these inputs. The same holds for the other interface:: calls
    // below.
    const auto row = interface::mediaRow(inputs);
    // The order must follow the artwork enumeration, whose integer value is the index.
    static constexpr const char* kArtwork[] = {"empty", "icon", "symbol"};
    return {{"name", row.name ? q(*row.name) : QString()},
            {"title", q(row.title)},
            {"previous", row.previous},
            {"showsControls", row.showsControls},
            {"canOpen", row.canOpen},
            {"artwork", QString::fromLatin1(kArtwork[static_cast<int>(row.artwork)])},
            {"opacity", row.opacity}};
}

QString MenuTables::mediaIssue(const QVariantMap& in) const {
    MediaIssueInputs inputs;
    inputs.mediaActionMessage = optionalText(in.value("mediaActionMessage"));
    const auto failure = mapOf(in.value("mediaFailure"));
    // An absent or empty record leaves inputs.mediaFailure unset. Without this test the fallbacks
    // below would invent a failed pause.
    if (!failure.isEmpty()) {
        handoff::MediaCommandFailure f;
        f.id = text(failure.value("id"));
        f.action = handoff::mediaCommandActionFromRaw(text(failure.value("action"))).value_or(handoff::MediaCommandAction::pause);
        const QString reason = failure.value("reason").toString();
        using R = handoff::MediaCommandFailure::Reason;
        // An unknown or missing reason is reported as commandNotSent.
        f.reason = reason == QLatin1String("sourceChanged")            ? R::sourceChanged
                   : reason == QLatin1String("applicationUnavailable") ? R::applicationUnavailable
                                                                       : R::commandNotSent;
        inputs.mediaFailure = f;
    }
    inputs.handoffFailure = optionalText(in.value("handoffFailure"));
    inputs.enabled = in.value("enabled", true).toBool();
    const auto issue = mediaIssueText(inputs);
    // The views get an empty text when there is no issue to show.
    return issue ? q(*issue) : QString();
}

QVariantMap MenuTables::soundIssue(bool enabled, const QVariant& status) const {
    // Takes the status as a record or as raw text, since externalPhase reads both.
    const auto block = interface::soundIssue(enabled, externalPhase(status));
    return {{"shown", block.shown}, {"title", q(block.title)}, {"retry", block.retry}};
}

QString MenuTables::cleanMediaName(const QString& name) const { return q(interface::cleanMediaName(name.toStdString())); }

QVariantList MenuTables::modeItems() const {
    QVariantList items;
    // Each title goes back through modeItem, which parses it as a raw mode. A title in the table
    // must therefore stay equal to the mode's raw value; one that no longer parsed would show up
    // as a second music entry.
    for (const auto& item : kModeMenuItems) items.append(modeItem(q(item.title)));
    return items;
}

QVariantMap MenuTables::modeItem(const QString& mode) const {
    // The returned "mode" is the title, which doubles as the raw value, so a view can pass it back
    // to modeItem or status.
    const auto& item = modeMenuItem(handoff::mediaModeFromRaw(mode.toStdString()).value_or(handoff::MediaMode::music));
    return {{"mode", q(item.title)}, {"title", q(item.title)}, {"subtitle", q(item.subtitle)}, {"symbol", q(item.symbol)}};
}

double MenuTables::modeButtonWidth(double titleWidth) const { return interface::modeButtonWidth(titleWidth); }

QPointF MenuTables::modeMenuOrigin(const QRectF& b, double w, double h, const QRectF& v) const {
    // Both rectangles are filled by position as x, y, width, height. The top-down variant is used
    // because window coordinates grow downwards; the result needs no flipping.
    const auto p = modeMenuOriginTopDown({b.x(), b.y(), b.width(), b.height()}, w, h, {v.x(), v.y(), v.width(), v.height()});
    return {p.x, p.y};
}

QVariantMap MenuTables::buttonLook(bool filled, bool dims, bool emphasized, bool enabled, bool hovered, bool pressed) const {
    // The struct is filled by position. All six values are bool, so a changed field order in
    // MenuButtonState would still compile and swap their meanings.
    const auto look = menuButtonLook({filled, dims, emphasized, enabled, hovered, pressed});
    return {{"backgroundOpacity", look.backgroundOpacity},
            {"accentBackground", look.accentBackground},
            {"opacity", look.opacity}};
}

QVariantMap MenuTables::updateButtonLook(bool hovered, bool focused, bool pressed, bool contrast) const {
    const auto look = interface::updateButtonLook(hovered, focused, pressed, contrast);
    return {{"fillOpacity", look.fillOpacity},
            {"borderOpacity", look.borderOpacity},
            {"borderWidth", look.borderWidth},
            {"scale", look.scale},
            {"active", look.active}};
}

QVariantMap MenuTables::focusRing(bool keyboardFocus, bool contrast, bool onAccent) const {
    const auto look = focusRingLook(keyboardFocus, contrast, onAccent);
    return {{"shown", look.shown}, {"width", look.width}, {"outset", look.outset}};
}

// The margin is taken from the ring with all flags on, not from the one now drawn, so the offset
// does not depend on the contrast setting or the control's fill. Without ringRoom it is 0 and the
// span may touch the view's edge.
double MenuTables::revealedContentY(double top, double bottom, double contentY, double viewHeight,
                                    double contentHeight, bool ringRoom) const {
    // Room for the focus ring at its widest, and a little air.
    const double margin = ringRoom ? focusRingLook(true, true, true).outset + 4 : 0;
    return interface::revealedContentY(top, bottom, contentY, viewHeight, contentHeight, margin);
}

QVariantList MenuTables::cognitiveBars(const QString& snapshot, bool active, bool refined) const {
    // An empty snapshot counts as neutral, so the graphic does not react before a snapshot is
    // known.
    const CognitiveGraphicInputs inputs{snapshot != QLatin1String("neutral") && !snapshot.isEmpty(), active, refined};
    QVariantList bars;
    // Follows the order of CognitiveBar::Fill: secondary is 0, accent 1 and blue 2, so a bar with
    // Fill::accent gets "accent".
    static constexpr const char* kFill[] = {"secondary", "accent", "blue"};
    // The count must match the size of kCognitiveBarHeights; the indexes run from 0 to 16.
    for (int i = 0; i < 17; ++i) {
        const auto bar = cognitiveBar(inputs, i);
        bars.append(QVariantMap{{"width", bar.width},
                                {"height", bar.height},
                                {"fill", QString::fromLatin1(kFill[static_cast<int>(bar.fill)])},
                                {"opacity", bar.opacity}});
    }
    return bars;
}

double MenuTables::cognitiveBarSpacing(const QString& snapshot, bool active, bool refined) const {
    // Uses the same neutral test as cognitiveBars. Change both together, or the bars and their
    // spacing would follow different states.
    return interface::cognitiveBarSpacing({snapshot != QLatin1String("neutral") && !snapshot.isEmpty(), active, refined});
}

double MenuTables::menuHeightLimit(double visibleScreenHeight) const {
    // Zero and negative heights become "no screen", which gives 620. Passed on as a height, 0
    // would give max(0 − 80, 300) = 300 by the limit's formula.
    return interface::menuHeightLimit(visibleScreenHeight > 0 ? std::optional(visibleScreenHeight) : std::nullopt);
}

QString MenuTables::removalPresentation(const QString& tool, const QVariantMap& fields) const {
    const auto parsed = toolOf(tool);
    // An unknown tool is answered before the fields are read.
    if (!parsed) return QStringLiteral("unavailable");
    return q(toRaw(interface::removalPresentation(*parsed, connectionFields(fields))));
}

// Takes the raw text that removalPresentation returned. Other texts than these two have no action,
// so the title is empty.
QString MenuTables::removalActionTitle(const QString& presentation) const {
    if (presentation == QLatin1String("remove")) return q(interface::removalActionTitle(ConnectionRemovalPresentation::remove));
    if (presentation == QLatin1String("retry")) return q(interface::removalActionTitle(ConnectionRemovalPresentation::retry));
    return {};
}

QString MenuTables::removalConfirmationMessage(const QString& tool) const {
    // An unknown tool gets the Codex CLI message here, where the neighbouring methods give an
    // empty text or "unavailable".
    return q(interface::removalConfirmationMessage(toolOf(tool).value_or(AgentConnectionTool::codexCLI)));
}

QString MenuTables::connectButtonTitle(const QString& tool, const QVariantMap& fields) const {
    const auto parsed = toolOf(tool);
    if (!parsed) return {};
    // An empty text has two causes: the tool is unknown, or it has no connect button in this
    // state.
    const auto title = interface::connectButtonTitle(*parsed, connectionFields(fields));
    return title ? q(*title) : QString();
}

QString MenuTables::toolDisplayName(const QString& tool) const {
    const auto parsed = toolOf(tool);
    // An unknown tool is shown under the name it was given, so the label is not blank.
    return parsed ? q(connections::displayName(*parsed)) : tool;
}

QString MenuTables::toolSupportSummary(const QString& tool) const {
    const auto parsed = toolOf(tool);
    return parsed ? q(interface::toolSupportSummary(*parsed)) : QString();
}

QVariantMap MenuTables::terminalProbe(const QVariant& focused, const QVariant& registered, const QString& probe) const {
    const Texts translator;
    // The block's builder knows no translations itself; it gets the lookup as a callback. The
    // callback refers to the local translator, so it must not be kept beyond this call.
    const auto line = terminalProbeBlock(optionalText(focused), textSet(registered), probe.toStdString(),
                                         [&translator](const std::string& source) {
                                             return translator.localize(QString::fromStdString(source)).toStdString();
                                         });
    return {{"text", q(line.text)}, {"tone", toneName(line.tone)}};
}

QVariantMap MenuTables::appServerLine(const QVariant& focused, const QVariant& diagnostics) const {
    const auto line = interface::appServerLine(optionalText(focused), textMap(diagnostics));
    // Views can tell "no line" by the empty map, which has no text key.
    if (!line) return {};
    return {{"text", q(line->text)}, {"tone", toneName(line->tone)}};
}

QVariantList MenuTables::agentEventRows(const QVariant& diagnostics) const {
    QVariantList rows;
    // The rows keep the order the pure function gives them.
    for (const auto& [suffix, entry] : interface::agentEventRows(textMap(diagnostics)))
        rows.append(QVariantMap{{"suffix", q(suffix)}, {"text", q(entry)}});
    return rows;
}

// Goes through a set, so an identifier listed twice appears once.
QString MenuTables::sortedJoined(const QVariant& identifiers) const { return q(interface::sortedJoined(textSet(identifiers))); }

QString MenuTables::symbolSource(const QString& symbol) const {
    // The icon lookup serves only as an existence test. The address carries the symbol's name, not
    // the file, and leaves loading to the image provider registered as "symbol".
    return symbolIconFile(symbol.toStdString()) ? QStringLiteral("image://symbol/") + symbol : QString();
}

}  // namespace quorvin::interface
