/*
 * Wraps text for a shell, closing and reopening the quotes around each inner one: it's becomes
 * 'it'\''s'.
 */
#include "app/connections/common/ShellQuote.h"

namespace quorvin::connections {

std::string singleQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char character : text) {
        if (character == '\'') quoted += "'\\''";
        else quoted += character;
    }
    quoted += '\'';
    return quoted;
}

}  // namespace quorvin::connections
