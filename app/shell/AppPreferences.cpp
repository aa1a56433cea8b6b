#include "app/shell/AppPreferences.h"

#include "app/language/Localize.h"

namespace quorvin::shell {
namespace {

template <typename T, typename Signal>
void publish(AppPreferences* model, T& field, const T& value, Signal changed) {
    if (field == value) return;
    field = value;
    emit(model->*changed)();
}

}  // namespace

AppPreferences::AppPreferences(platform::PreferenceStore defaults, LoginItem loginItem, QObject* parent)
    : QObject(parent), m_defaults(std::move(defaults)), m_loginItem(std::move(loginItem)) {
    const auto storedLanguage = m_defaults.textValue(kLanguageKey);
    m_language = (storedLanguage ? language::appLanguageFromRaw(*storedLanguage) : std::nullopt)
                     .value_or(language::AppLanguage::system);
    m_preventAutomaticSleepDuringAIWork = m_defaults.boolValue(kPreventSleepKey).value_or(true);
    refresh();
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
    refresh();
}

void AppPreferences::setLanguage(language::AppLanguage language) {
    m_defaults.setText(kLanguageKey, std::string(toRaw(language)));
    publish(this, m_language, language, &AppPreferences::languageChanged);
}

void AppPreferences::setLanguage(const QString& rawValue) {
    if (const auto chosen = language::appLanguageFromRaw(rawValue.toStdString())) setLanguage(*chosen);
}

void AppPreferences::setPreventAutomaticSleepDuringAIWork(bool enabled) {
    m_defaults.setBool(kPreventSleepKey, enabled);
    publish(this, m_preventAutomaticSleepDuringAIWork, enabled,
            &AppPreferences::preventAutomaticSleepDuringAIWorkChanged);
}

void AppPreferences::setLoginItemError(const QString& error) {
    publish(this, m_loginItemError, error, &AppPreferences::loginItemErrorChanged);
}

}  // namespace quorvin::shell
