/*
 * Converts the language choice to and from its raw text and resolves it to an identifier. Reading
 * a raw text searches with toRaw(), so both directions share one spelling.
 */
#include "app/language/AppLanguage.h"

namespace quorvin::language {

std::string_view toRaw(AppLanguage language) {
    switch (language) {
        case AppLanguage::system:
            return "system";
        case AppLanguage::simplifiedChinese:
            return "zh-Hans";
        case AppLanguage::english:
            return "en";
    }
    // Reached by a value outside the enumerators.
    return "system";
}

std::optional<AppLanguage> appLanguageFromRaw(std::string_view raw) {
    for (const auto language : kAllAppLanguages) {
        if (toRaw(language) == raw) return language;
    }
    return std::nullopt;
}

std::string resolvedIdentifier(AppLanguage language, const std::vector<std::string>& preferredLanguages) {
    switch (language) {
        case AppLanguage::simplifiedChinese:
            return "zh-Hans";
        case AppLanguage::english:
            return "en";
        case AppLanguage::system:
            break;
    }
    // List order decides: "fr-FR", "zh-TW", "en-US" gives "zh-Hans", since French is skipped and
    // "zh-TW" comes next.
    for (const auto& preferred : preferredLanguages) {
        if (preferred.starts_with("zh")) return "zh-Hans";
        if (preferred.starts_with("en")) return "en";
    }
    return "en";
}

}  // namespace quorvin::language
