#pragma once
// Lines of a text file as the shells' startup files are read: split at every newline character
// (line feed, vertical tab, form feed, carriage return, next line, line and paragraph separator).
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::connections {

bool isValidUtf8(std::string_view text);
// The pieces between newline characters, empty ones kept; the text must be valid UTF-8.
std::vector<std::string_view> splitAtNewlines(std::string_view text);
bool holdsLine(std::string_view text, std::string_view line);
// Valid UTF-8 without NUL and without any newline character: text that stays one line.
bool isSingleLineText(std::string_view text);

}  // namespace quorvin::connections
