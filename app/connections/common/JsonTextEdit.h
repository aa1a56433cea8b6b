#pragma once
// Writing another tool's JSON file after changing our own entries in it, so that what the user wrote
// stays as they wrote it: every part whose value did not change is kept byte for byte (key order,
// spacing, numbers as written, escapes, the text around the document); members and elements that
// came or went are added or taken out with the indentation of their neighbours.
#include "app/support/JsonNesting.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quorvin::connections {

// Deeper than the limit a tool's file is refused before it is parsed: the edits below recurse once
// per level too.
using support::isNestedTooDeeply;
using support::kMaximumJsonNesting;

// The text of `updated`, written the way `original` is (a leading UTF-8 byte-order mark stays). An
// `original` that is empty or not JSON gives `updated` with two-space indentation and a final
// newline. The caller refuses an `original` that isNestedTooDeeply first.
std::string editedJsonText(std::string_view original, const nlohmann::json& updated);

}  // namespace quorvin::connections
