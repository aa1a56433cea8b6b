#pragma once
// The model behind the general settings page: start at login, the interface language, and keeping
// the computer awake while AI work runs. Main thread only; every operation is synchronous.
#include "app/language/AppLanguage.h"
#include "app/platform/PreferenceStore.h"
#include "app/shell/LoginItem.h"

#include <QObject>
#include <QString>

namespace quorvin::shell {

class AppPreferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool launchAtLoginEnabled READ launchAtLoginEnabled NOTIFY launchAtLoginEnabledChanged)
    Q_PROPERTY(
        bool loginItemRequiresApproval READ loginItemRequiresApproval NOTIFY loginItemRequiresApprovalChanged)
    Q_PROPERTY(QString loginItemError READ loginItemError NOTIFY loginItemErrorChanged)
    Q_PROPERTY(QString language READ languageRawValue NOTIFY languageChanged)
    Q_PROPERTY(bool preventAutomaticSleepDuringAIWork READ preventAutomaticSleepDuringAIWork WRITE
                   setPreventAutomaticSleepDuringAIWork NOTIFY preventAutomaticSleepDuringAIWorkChanged)
    // Why the last change of the language or of the keep-awake switch was not saved (already
    // translated), or empty; the value shown is then still the stored one.
    Q_PROPERTY(QString languageError READ languageError NOTIFY languageErrorChanged)
    Q_PROPERTY(QString preventSleepError READ preventSleepError NOTIFY preventSleepErrorChanged)

public:
    static constexpr const char* kLanguageKey = "appLanguage";
    static constexpr const char* kPreventSleepKey = "preventSleepDuringAIWork";

    AppPreferences(platform::PreferenceStore defaults, LoginItem loginItem, QObject* parent = nullptr);

    bool launchAtLoginEnabled() const { return m_launchAtLoginEnabled; }
    bool loginItemRequiresApproval() const { return m_loginItemRequiresApproval; }
    QString loginItemError() const { return m_loginItemError; }  // empty: none, else already translated
    language::AppLanguage language() const { return m_language; }
    QString languageRawValue() const;
    bool preventAutomaticSleepDuringAIWork() const { return m_preventAutomaticSleepDuringAIWork; }
    QString languageError() const { return m_languageError; }
    QString preventSleepError() const { return m_preventSleepError; }
    const platform::PreferenceStore& defaults() const { return m_defaults; }

    // Re-reads the login-item status; the settings page calls it whenever it is shown.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void setLaunchAtLogin(bool enabled);
    // Stored now, used from the next start: texts already shown keep their language. A choice the
    // store refuses is not published: the stored one stays, and languageError says so.
    void setLanguage(language::AppLanguage language);
    Q_INVOKABLE void setLanguage(const QString& rawValue);  // ignores anything but the three raw values
    // The keep-awake switch: writes the preference, then publishes the value; when the write fails,
    // the stored value stays published and preventSleepError says so.
    void setPreventAutomaticSleepDuringAIWork(bool enabled);

signals:
    void launchAtLoginEnabledChanged();
    void loginItemRequiresApprovalChanged();
    void loginItemErrorChanged();
    void languageChanged();
    void preventAutomaticSleepDuringAIWorkChanged();
    void languageErrorChanged();
    void preventSleepErrorChanged();

private:
    void setLoginItemError(const QString& error);
    // The sentence for a change the store could not save, naming its file.
    QString unsavedChangeError() const;
    language::AppLanguage storedLanguage() const;
    bool storedPreventSleep() const;

    bool m_launchAtLoginEnabled = false;
    bool m_loginItemRequiresApproval = false;
    QString m_loginItemError;
    language::AppLanguage m_language = language::AppLanguage::system;
    bool m_preventAutomaticSleepDuringAIWork = true;
    QString m_languageError;
    QString m_preventSleepError;
    platform::PreferenceStore m_defaults;
    const LoginItem m_loginItem;
};

}  // namespace quorvin::shell
