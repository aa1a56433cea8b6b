#pragma once
// Comparison of secrets whose running time does not depend on where the texts differ.
#include <string_view>

namespace quorvin::support {

// True when both texts are byte for byte equal. Only the lengths may leak through timing; the
// secrets compared here have a fixed, public length.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace quorvin::support
