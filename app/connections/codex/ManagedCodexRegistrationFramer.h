#pragma once
// Framing of registration lines: one JSON object ended by a newline, or by the end of the stream
// when no newline came. Only the first line of a connection counts.
#include "app/connections/codex/ManagedCodexRegistration.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvin::connections {

class ManagedCodexRegistrationFramer {
public:
    // A registration line is one small JSON object; a connection whose buffer grows past this
    // before a registration came out is closed.
    static constexpr std::size_t kMaximumBufferBytes = 64 * 1024;

    // Appends `content` to `buffer` and decodes the first line once it is complete (or the whole
    // buffer at the end of the stream). The buffer is never shortened: a first line that does not
    // decode stays in front, and bytes after the first newline are never looked at.
    static std::optional<ManagedCodexRegistration> decodeRegistrationLine(
        std::string_view content, bool isComplete, std::string& buffer, std::string_view receiverToken);
};

}  // namespace quorvin::connections
