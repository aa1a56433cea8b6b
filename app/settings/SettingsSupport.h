#pragma once
// The settings window's tables as its QML pages call them, and the two things the pages take from
// the system: the version and system line, and the clipboard the support information goes to.
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <string>
#include <utility>

namespace quorvin::settings {

class SettingsSupport : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The running process's interface language and the system's preferred languages, which decide
    // the restart note; the system's own unless a test sets them.
    Q_PROPERTY(QString interfaceLanguage MEMBER m_interfaceLanguage NOTIFY languagesChanged)
    Q_PROPERTY(QStringList preferredLanguages MEMBER m_preferredLanguages NOTIFY languagesChanged)
    // The prefix whose Info keys give the version; empty for the running program's own bundle.
    Q_PROPERTY(QString bundlePrefix MEMBER m_bundlePrefix NOTIFY bundlePrefixChanged)

public:
    explicit SettingsSupport(QObject* parent = nullptr);

    // {showsStatus, checkmark, status, statusOrange, note, connectTitle, connectHelp} for a tool's
    // row; texts are Chinese source texts (the status may be the presentation's own title). The
    // presentation is the controller's map; its state may be a raw text or {phase, issue}.
    Q_INVOKABLE QVariantMap agentRow(const QString& tool, const QVariant& presentation,
                                     bool desktopRemovalInProgress) const;
    // "1.2 (34)" from the bundle's Info keys, with "—" for a missing or non-text key.
    Q_INVOKABLE QString versionAndBuild() const;
    // "Quorvin 1.2 (34)\nDebian GNU/Linux 12".
    Q_INVOKABLE QString supportInformation() const;
    // Puts the support information on the clipboard without clearing it first, so a failed write
    // keeps what the user had copied; true when the clipboard then holds the text.
    Q_INVOKABLE bool copySupportInformation() const;
    Q_INVOKABLE bool restartNoteShown(const QString& languageChoice) const;
    // The fixed size of a help sheet ("diagnostics", "privacy", "uninstall").
    Q_INVOKABLE QSize sheetSize(const QString& topic) const;

signals:
    void languagesChanged();
    void bundlePrefixChanged();

private:
    std::pair<std::optional<std::string>, std::optional<std::string>> versionKeys() const;

    QString m_interfaceLanguage;
    QStringList m_preferredLanguages;
    QString m_bundlePrefix;
};

}  // namespace quorvin::settings
