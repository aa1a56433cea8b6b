#pragma once
// The interface language the user chooses in the settings; "system" follows the system's
// preferred languages. Resolved into "zh-Hans" or "en".
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::language {

enum class AppLanguage { system, simplifiedChinese, english };

// In the order the settings picker lists them.
inline constexpr std::array<AppLanguage, 3> kAllAppLanguages = {
    AppLanguage::system, AppLanguage::simplifiedChinese, AppLanguage::english};

std::string_view toRaw(AppLanguage language);                         // "system", "zh-Hans", "en"
std::optional<AppLanguage> appLanguageFromRaw(std::string_view raw);  // exact match only

// "zh-Hans" or "en". For `system`, the first preferred language that begins with "zh" or "en"
// (a plain, case-sensitive prefix test) decides; "en" when none does.
std::string resolvedIdentifier(AppLanguage language, const std::vector<std::string>& preferredLanguages);

}  // namespace quorvin::language
