#pragma once
// The run-time translator. Every text the program shows is written as a Simplified Chinese
// literal and passed through localize() before it is shown. In English it is looked up in the
// string tables i18n/<language>/Localizable.json and Onboarding.json of the bundle's resources
// (Chinese text → translation); a few texts built with numbers or names are translated by fixed
// pattern rules. A miss never fails: it returns the source text.
#include <QString>
#include <string>
#include <string_view>

namespace quorvin::platform {
class Bundle;
}

namespace quorvin::shell {

std::string localize(std::string_view source, std::string_view language, const platform::Bundle& bundle);

// The usual call: the interface language and the main bundle.
std::string localize(std::string_view source);
QString localize(const QString& source);
QString localize(const char* source);

}  // namespace quorvin::shell
