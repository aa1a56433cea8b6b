#pragma once
// Valid 24-character ids as the editor and desktop hook helpers write them.
#include <string>

namespace quorvin::testing {

inline const std::string kSessionA = "aaaaaaaaaaaaaaaaaaaaaaaa";
inline const std::string kSessionB = "bbbbbbbbbbbbbbbbbbbbbbbb";
inline const std::string kTurn1 = "111111111111111111111111";
inline const std::string kTurn2 = "222222222222222222222222";
inline const std::string kCall = "cccccccccccccccccccccccc";

}  // namespace quorvin::testing
