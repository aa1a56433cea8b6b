#pragma once
// The run-time translator. Every text the program shows is written as a Simplified Chinese
// literal and passed through localize() before it is shown. In English it is looked up in the
// string tables i18n/<language>/Localizable.json and Onboarding.json of the bundle's resources
// (Chinese text → translation); a few texts built with numbers or names are translated by fixed
// pattern rules. A miss never fails: it returns the source text.
//
// Texts that carry a number or a name are looked up by their format: a table key holding
// placeholders ("恢复 %lld 个近期会话 · 待新事件确认", "授权接收器不可用：%@") matches the composed
// text, and the values found in their places are carried into the English value; a text value is
// translated in turn, so a composed text may carry others. A key that begins with a bare value
// ("%@\n设备 …") is read only where no key that begins with its own words gives a whole translation.
// Compose such texts with composeText(), so that the table check finds their formats.
#include <QString>
#include <string>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvin::platform {
class Bundle;
}

namespace quorvin::language {

std::string localize(std::string_view source, std::string_view language, const platform::Bundle& bundle);

// The usual call: the interface language and the main bundle.
std::string localize(std::string_view source);
QString localize(const QString& source);
QString localize(const char* source);

// The Chinese text of a format with its arguments in place: "%@" (a text), "%lld", "%d" and the
// like (a whole number), "%.1f" and the like (a decimal number), each optionally numbered ("%2$@");
// "%%" is a percent sign. Arguments are inserted as given.
std::string composeText(std::string_view format, std::initializer_list<std::string_view> arguments);

// A format's placeholders as (argument number from 1, kind: '@' text, 'd' whole number, 'f' decimal),
// in the order they appear.
std::vector<std::pair<int, char>> formatPlaceholders(std::string_view format);

}  // namespace quorvin::language
