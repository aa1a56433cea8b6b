/*
 * Joins the stored choice with the system's language list and keeps the result for the whole
 * process. The overload with parameters makes the decision; the others supply its inputs.
 */
#include "app/language/InterfaceLanguage.h"

#include "app/language/AppLanguage.h"
#include "app/platform/PreferenceStore.h"

#include <QLocale>

namespace quorvin::language {

const std::string& interfaceLanguage() {
    static const std::string language = resolveInterfaceLanguage();  // thread-safe one-time init
    return language;
}

std::string resolveInterfaceLanguage() {
    return resolveInterfaceLanguage(platform::PreferenceStore(), systemPreferredLanguages());
}

std::string resolveInterfaceLanguage(const platform::PreferenceStore& defaults,
                                     const std::vector<std::string>& preferredLanguages) {
    const auto stored = defaults.textValue("appLanguage");
    // An unknown stored text such as "fr" gives no choice and is treated as system, like a missing
    // one.
    const auto choice = stored ? appLanguageFromRaw(*stored) : std::nullopt;
    return resolvedIdentifier(choice.value_or(AppLanguage::system), preferredLanguages);
}

std::vector<std::string> systemPreferredLanguages() {
    std::vector<std::string> languages;
    // The order is kept because resolvedIdentifier() takes the first match.
    for (const auto& language : QLocale::system().uiLanguages()) languages.push_back(language.toStdString());
    return languages;
}

}  // namespace quorvin::language
