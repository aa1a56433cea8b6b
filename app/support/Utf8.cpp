#include "app/support/Utf8.h"

#include <cstddef>
#include <cstdint>

namespace quorvin::support {
namespace {

enum class Scan { valid, invalid, cutOff };

Scan scan(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        if ((byte & 0xE0) == 0xC0) {
            length = 2;
            codePoint = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            codePoint = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            codePoint = byte & 0x07;
        } else {
            return Scan::invalid;
        }
        const std::size_t available = std::min(length, n - i);
        for (std::size_t k = 1; k < available; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return Scan::invalid;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (available < length) return Scan::cutOff;
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < kSmallest[length] || codePoint > 0x10FFFF) return Scan::invalid;
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return Scan::invalid;
        i += length;
    }
    return Scan::valid;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    return scan(text) == Scan::valid;
}

bool isValidUtf8Prefix(std::string_view text) {
    return scan(text) != Scan::invalid;
}

}  // namespace quorvin::support
