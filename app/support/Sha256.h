#pragma once
// SHA-256 digests as lowercase hexadecimal text (ids, file digests, cache names).
#include <string>
#include <string_view>

namespace quorvin::support {

std::string sha256Hex(std::string_view data);

// The 32 raw bytes of the SHA-256 digest.
std::string sha256Digest(std::string_view data);

// Lowercase hex of arbitrary bytes.
std::string hexLower(std::string_view bytes);

// True when every character of `text` is one that hexLower writes ("0123456789abcdef"); an empty
// text is true too, so a caller that wants a length says so.
bool isLowercaseHex(std::string_view text);

}  // namespace quorvin::support
