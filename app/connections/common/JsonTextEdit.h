#pragma once
// Writing another tool's JSON file after changing our own entries in it, so that what the user wrote
// stays as they wrote it: every part whose value did not change is kept byte for byte (key order,
// spacing, numbers as written, escapes, the text around the document); members and elements that
// came or went are added or taken out with the indentation of their neighbours.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quorvin::connections {

// The text of `updated`, written the way `original` is. An `original` that is empty or not JSON
// gives `updated` with two-space indentation and a final newline.
std::string editedJsonText(std::string_view original, const nlohmann::json& updated);

}  // namespace quorvin::connections
