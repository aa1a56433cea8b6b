#pragma once
#include <string_view>

namespace quorvin::support {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view text);

// True when `text` is well-formed UTF-8 or becomes so once the last, cut-off sequence is completed:
// a stream received so far can still turn out valid.
bool isValidUtf8Prefix(std::string_view text);

}  // namespace quorvin::support
