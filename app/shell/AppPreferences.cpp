/*
 * Reads and writes three settings: the interface language and the keep-awake switch in the
 * preference store, and start at login through the login item. Each setter acts on the outside
 * first, then passes the outcome to `publish`, which signals only real changes. After a refused
 * write the setter reads the store again, so the published value follows what is stored rather
 * than what was asked for. Start at login has no stored copy here; its two flags come from the
 * login item's status each time `refresh` runs.
 */
#include "app/shell/AppPreferences.h"

#include "app/language/FailureText.h"
#include "app/language/Localize.h"

namespace quorvin::shell {
namespace {

// Assigns before emitting, so a slot that reads the property back sees the new value. An equal
// value emits nothing, which keeps a binding that writes back from looping.
template <typename T, typename Signal>
void publish(AppPreferences* model, T& field, const T& value, Signal changed) {
    if (field == value) return;
    field = value;
    emit(model->*changed)();
}

}  // namespace

AppPreferences::AppPreferences(platform::PreferenceStore defaults, LoginItem loginItem, QObject* parent)
    : QObject(parent), m_defaults(std::move(defaults)), m_loginItem(std::move(loginItem)) {
    // Assigned directly, since nothing can be connected to the signals during construction.
    m_language = storedLanguage();
    m_preventAutomaticSleepDuringAIWork = storedPreventSleep();
    refresh();
}

// A missing entry and a text that is no known raw value both end as `system`.
language::AppLanguage AppPreferences::storedLanguage() const {
    const auto stored = m_defaults.textValue(kLanguageKey);
    return (stored ? language::appLanguageFromRaw(*stored) : std::nullopt).value_or(language::AppLanguage::system);
}

bool AppPreferences::storedPreventSleep() const { return m_defaults.boolValue(kPreventSleepKey).value_or(true); }

QString AppPreferences::unsavedChangeError() const {
    return QString::fromStdString(language::localize(language::unsavedChangeText(m_defaults.filePath())));
}

QString AppPreferences::languageRawValue() const {
    return QString::fromUtf8(toRaw(m_language));
}

void AppPreferences::refresh() {
    const auto status = m_loginItem.status();
    publish(this, m_launchAtLoginEnabled, status == LoginItemStatus::enabled,
            &AppPreferences::launchAtLoginEnabledChanged);
    publish(this, m_loginItemRequiresApproval, status == LoginItemStatus::requiresApproval,
            &AppPreferences::loginItemRequiresApprovalChanged);
}

void AppPreferences::setLaunchAtLogin(bool enabled) {
    // The error of an earlier attempt goes first, so a path that needs no change, or only opens
    // the settings, ends without one.
    setLoginItemError({});
    const auto status = m_loginItem.status();
    bool succeeded = true;
    if (enabled) {
        if (status == LoginItemStatus::requiresApproval) {
            // Registering again would not help: the user has to approve it in the system settings.
            m_loginItem.openSettings();
        } else if (m_loginItem.status() != LoginItemStatus::enabled) {
            succeeded = m_loginItem.registerItem();
        }
    } else if (status == LoginItemStatus::enabled || status == LoginItemStatus::requiresApproval) {
        succeeded = m_loginItem.unregisterItem();
    }
    // The desktop has no settings page for it: the entry is a file of ours, so name the file.
    if (!succeeded)
        setLoginItemError(QString::fromStdString(language::localize(
            language::composeText("未能更改登录启动：无法写入 %@。", {autostartFilePath()}))));
    // Runs on success and failure alike: the flags show the status the login item now reports, not
    // the requested one.
    refresh();
}

void AppPreferences::setLanguage(language::AppLanguage language) {
    const bool saved = m_defaults.setText(kLanguageKey, std::string(toRaw(language)));
    // The error is published before the value, so a slot on `languageChanged` already finds the
    // matching `languageError`. If the write failed and the stored language is the one shown, only
    // the error can signal.
    publish(this, m_languageError, saved ? QString() : unsavedChangeError(), &AppPreferences::languageErrorChanged);
    publish(this, m_language, saved ? language : storedLanguage(), &AppPreferences::languageChanged);
}

void AppPreferences::setLanguage(const QString& rawValue) {
    if (const auto chosen = language::appLanguageFromRaw(rawValue.toStdString())) setLanguage(*chosen);
}

void AppPreferences::setPreventAutomaticSleepDuringAIWork(bool enabled) {
    const bool saved = m_defaults.setBool(kPreventSleepKey, enabled);
    publish(this, m_preventSleepError, saved ? QString() : unsavedChangeError(), &AppPreferences::preventSleepErrorChanged);
    publish(this, m_preventAutomaticSleepDuringAIWork, saved ? enabled : storedPreventSleep(),
            &AppPreferences::preventAutomaticSleepDuringAIWorkChanged);
}

void AppPreferences::setLoginItemError(const QString& error) {
    publish(this, m_loginItemError, error, &AppPreferences::loginItemErrorChanged);
}

}  // namespace quorvin::shell
