#pragma once
// The daily menu's tables as the QML views call them. The views hand over the models' published
// values as QML gives them (enumerations as raw texts, records as maps, lists as lists) and get
// maps of plain values back; every decision is made by the pure functions beside this file.
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace quorvin::interface {

class MenuTables : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // {title, detail, symbol, hint, connectionTitle}: hint is "connect", "continueSetup", "check"
    // or "none"; connectionTitle is empty for none. Inputs: enabled, mode, presentation, pending,
    // countdown, blockedSessionCount, handoffAgents, toolStates (four raw states in tool order),
    // hasVerifiedExternalAudio, externalSource, externalConnectionStatus, selectedSnapshot.
    Q_INVOKABLE QVariantMap status(const QVariantMap& inputs) const;

    // The media row: {name, title, previous, showsControls, canOpen, artwork ("empty", "icon",
    // "symbol"), opacity}. Inputs: owner, applicationName, applicationRuns, hasIcon, enabled.
    Q_INVOKABLE QVariantMap mediaRow(const QVariantMap& inputs) const;
    // The issue text, empty for none. Inputs: mediaActionMessage, mediaFailure, handoffFailure, enabled.
    Q_INVOKABLE QString mediaIssue(const QVariantMap& inputs) const;
    // {shown, title, retry} of the sound-issue block.
    Q_INVOKABLE QVariantMap soundIssue(bool enabled, const QVariant& externalConnectionStatus) const;
    Q_INVOKABLE QString cleanMediaName(const QString& name) const;

    // The three modes: [{mode, title, subtitle, symbol}] in menu order.
    Q_INVOKABLE QVariantList modeItems() const;
    Q_INVOKABLE QVariantMap modeItem(const QString& mode) const;
    Q_INVOKABLE double modeButtonWidth(double titleWidth) const;
    // The menu's top-left corner in window coordinates (y downwards).
    Q_INVOKABLE QPointF modeMenuOrigin(const QRectF& button, double menuWidth, double menuHeight,
                                       const QRectF& visibleFrame) const;

    // {backgroundOpacity, accentBackground, opacity} for DailyMenuButtonStyle.
    Q_INVOKABLE QVariantMap buttonLook(bool filled, bool dimsWhenDisabled, bool emphasized, bool enabled,
                                       bool hovered, bool pressed) const;
    // {fillOpacity, borderOpacity, borderWidth, scale, active} for the update button.
    Q_INVOKABLE QVariantMap updateButtonLook(bool hovered, bool focused, bool pressed, bool increasedContrast) const;
    // {shown, width, outset} of the focus ring every control draws (FocusRing.qml); `onAccent`
    // for a control filled with an accent.
    Q_INVOKABLE QVariantMap focusRing(bool keyboardFocus, bool increasedContrast, bool onAccent) const;
    // The content offset that brings [top, bottom] of a scrolling view's content into sight: with
    // room around it for a focus ring (`ringRoom`, for a control the keyboard reached), or to its
    // very edge (a part that just opened).
    Q_INVOKABLE double revealedContentY(double top, double bottom, double contentY, double viewHeight,
                                        double contentHeight, bool ringRoom) const;
    // [{width, height, fill ("secondary", "accent", "blue"), opacity}] × 17, and the spacing.
    Q_INVOKABLE QVariantList cognitiveBars(const QString& snapshot, bool active, bool refined) const;
    Q_INVOKABLE double cognitiveBarSpacing(const QString& snapshot, bool active, bool refined) const;

    // min(max(H − 80, 300), 620); a height ≤ 0 means no screen.
    Q_INVOKABLE double menuHeightLimit(double visibleScreenHeight) const;

    // Connection controls. `fields` holds the controller's connection fields by their names, plus
    // claudeState and cursorState (the presentations' raw states).
    Q_INVOKABLE QString removalPresentation(const QString& tool, const QVariantMap& fields) const;
    Q_INVOKABLE QString removalActionTitle(const QString& presentation) const;
    Q_INVOKABLE QString removalConfirmationMessage(const QString& tool) const;
    Q_INVOKABLE QString connectButtonTitle(const QString& tool, const QVariantMap& fields) const;
    Q_INVOKABLE QString toolDisplayName(const QString& tool) const;
    // The untranslated support summary of a tool's connection details; empty for an unknown tool.
    Q_INVOKABLE QString toolSupportSummary(const QString& tool) const;

    // Diagnostics: {text, tone} of the probe block (texts translated), of the App Server line
    // (empty map for none), and the agent rows [{suffix, text}].
    Q_INVOKABLE QVariantMap terminalProbe(const QVariant& focusedSurfaceID, const QVariant& registeredSurfaceIDs,
                                          const QString& probeDiagnostic) const;
    Q_INVOKABLE QVariantMap appServerLine(const QVariant& focusedSurfaceID, const QVariant& appServerDiagnostics) const;
    Q_INVOKABLE QVariantList agentEventRows(const QVariant& appServerDiagnostics) const;
    Q_INVOKABLE QString sortedJoined(const QVariant& identifiers) const;

    // The image of a system symbol name ("image://symbol/<name>"); empty for an unknown symbol.
    Q_INVOKABLE QString symbolSource(const QString& symbol) const;
};

// A record the models give as a map: empty or absent counts as none.
bool isPresent(const QVariant& value);

}  // namespace quorvin::interface
