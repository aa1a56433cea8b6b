/*
 * Draws bytes from the kernel's random source and formats 16 of them as a UUID, and separately
 * checks the shape of UUID text. `uuidString` throws when `randomBytes` fails, so no identifier is
 * ever built from the zeroed array.
 */
#include "app/support/Uuid.h"

#include <cstdio>
#include <cerrno>
#include <sys/random.h>
#include <stdexcept>

namespace quorvin::support {

bool randomBytes(void* buffer, std::size_t length) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from where the last call stopped.
        const ssize_t n = ::getrandom(out, length, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string uuidString() {
    std::array<unsigned char, 16> bytes{};
    if (!randomBytes(bytes.data(), bytes.size())) throw std::runtime_error("no random bytes");
    // The version goes in the high half of byte 6 and the variant in the top two bits of byte 8:
    // 0xC7 becomes 0x47, 0xFF becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7],
                  bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// Checks the layout only; the version and variant digits may be anything hexadecimal.
bool isUuidText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

}  // namespace quorvin::support
