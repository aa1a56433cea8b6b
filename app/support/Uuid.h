#pragma once
// Random (version 4) UUIDs in the upper-case text form "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin::support {

std::string uuidString();

// Fills the buffer with cryptographically random bytes; false when the system cannot provide them.
bool randomBytes(void* buffer, std::size_t length);

// True for the 8-4-4-4-12 hexadecimal form, either case.
bool isUuidText(std::string_view text);

}  // namespace quorvin::support
