#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvin::support {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view text);

// True when `text` is well-formed UTF-8 or becomes so once the last, cut-off sequence is completed:
// a stream received so far can still turn out valid.
bool isValidUtf8Prefix(std::string_view text);

// How many bytes at the start of `text` are whole, well-formed characters: text.size() for valid
// UTF-8, else the offset of the first byte that is not.
std::size_t wellFormedUtf8Length(std::string_view text);

// `text` for showing: each byte that does not begin a well-formed character becomes U+FFFD.
std::string withReplacementCharacters(std::string_view text);

}  // namespace quorvin::support
