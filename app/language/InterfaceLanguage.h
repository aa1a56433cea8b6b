#pragma once
// The language of every text the program shows: "zh-Hans" or "en", decided once per process from
// the stored choice ("appLanguage") and the system's preferred languages. A later change of the
// choice applies from the next start.
#include <string>
#include <vector>

namespace quorvin::platform {
class PreferenceStore;
}

namespace quorvin::language {

// Computed on first use (exactly once, even when first read from two threads), then fixed.
const std::string& interfaceLanguage();

// Reads "appLanguage" from the standard preferences and resolves it against the system's
// preferred languages.
std::string resolveInterfaceLanguage();

// The same with the inputs given, for the program's own checks.
std::string resolveInterfaceLanguage(const platform::PreferenceStore& defaults,
                                     const std::vector<std::string>& preferredLanguages);

// The user's preferred languages as the system reports them (LANGUAGE, LC_ALL, LC_MESSAGES, LANG),
// as identifiers like "zh-CN" or "en-GB".
std::vector<std::string> systemPreferredLanguages();

}  // namespace quorvin::language
