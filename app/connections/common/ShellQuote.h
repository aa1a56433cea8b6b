#pragma once
// Quoting of paths that enter a command line another tool hands to a shell.
#include <string>
#include <string_view>

namespace quorvin::connections {

// The text between single quotes, every inner "'" written as "'\''": the shell takes it literally,
// whatever it holds ($, `, ", spaces, newlines).
std::string singleQuoted(std::string_view text);

}  // namespace quorvin::connections
