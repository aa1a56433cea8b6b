#pragma once
// The guide's tables as the views reach them: QML values in (raw tool names, the central
// controller's presentation maps), the decisions of GuidePresentation and GuideConnection out as
// maps and lists of source texts, which the views translate.
#include "app/guide/GuideConnection.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace quorvin::guide {

// The central controller's presentation map ({state: {phase, issue: {kind, tool}}, title, guidance,
// configured, canUpdateDesktopPlugin, canRetryDesktopSetup, desktopPluginReload}); a map that is
// not one reads as unconfigured.
AgentConnectionPresentation presentationFromVariant(const QVariant& value);

// The symbols the guide draws: ours first, then the menu's; empty for an unknown one.
QString guideSymbolSource(const QString& symbol);

class GuideTables : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QString toolName(const QString& tool) const;
    Q_INVOKABLE QStringList tools() const;
    Q_INVOKABLE QVariantMap toolCard(const QString& tool, const QVariant& presentation, bool removing) const;
    // presentations: raw tool → presentation map.
    Q_INVOKABLE QVariantMap completion(const QVariantMap& presentations, const QString& selectedTool,
                                       bool connectionOnly) const;
    Q_INVOKABLE QString deferTitle(bool connectionOnly) const;
    Q_INVOKABLE QString prepareCall(const QString& tool, const QVariant& presentation, bool desktopRemovalInProgress) const;
    Q_INVOKABLE QVariantMap assistant(const QString& tool, const QVariant& presentation, bool hooksReviewed) const;
    Q_INVOKABLE QVariantList progressSteps(const QString& tool, const QVariant& presentation, bool hooksReviewed) const;
    Q_INVOKABLE QVariantMap detailCard(const QString& tool, const QVariant& presentation, bool hooksReviewed,
                                       bool cursorOpening, bool hasDesktopOpenIssue, bool hasCursorOpenError) const;
    Q_INVOKABLE QVariantMap helpContent(const QString& tool, const QVariant& presentation, bool hooksReviewed) const;
    // The terminal-compatibility panel's rows [{title, list, text}], untranslated.
    Q_INVOKABLE QVariantList terminalCompatibilityRows() const;
    Q_INVOKABLE QString copyLabel(const QString& command, bool copied) const;
    Q_INVOKABLE QString toolIcon(const QString& tool) const;
    Q_INVOKABLE QString symbolSource(const QString& symbol) const { return guideSymbolSource(symbol); }
    Q_INVOKABLE QString formatClock(double seconds) const;
    // "介绍第 1 页，共 2 页": the page indicator's label, composed for the translator.
    Q_INVOKABLE QString pageIndicatorLabel(int page, int count) const;
};

}  // namespace quorvin::guide
