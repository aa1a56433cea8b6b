/*
 * Gathers one connection's bytes in the caller's buffer until its first line can be decoded, so
 * each connection needs a buffer of its own.
 */
#include "app/connections/codex/ManagedCodexRegistrationFramer.h"

namespace quorvin::connections {

std::optional<ManagedCodexRegistration> ManagedCodexRegistrationFramer::decodeRegistrationLine(
    std::string_view content, bool isComplete, std::string& buffer, std::string_view receiverToken) {
    buffer.append(content);
    const auto newline = buffer.find('\n');
    if (newline != std::string::npos) {
        // Returned even when decoding fails; a later call with the same buffer decodes this same
        // line again.
        return decodeRegistration(std::string_view(buffer).substr(0, newline), receiverToken);
    }
    if (isComplete) return decodeRegistration(buffer, receiverToken);
    return std::nullopt;
}

}  // namespace quorvin::connections
