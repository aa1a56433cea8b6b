/*
 * Decodes UTF-8 in one hand-written pass, `scan`, which stops at the first sequence it can't
 * accept and reports why and where. The public functions each read one part of that result: two
 * look at the verdict, one at the offset. `withReplacementCharacters` calls it repeatedly,
 * restarting just behind each byte it replaced.
 */
#include "app/support/Utf8.h"

#include <cstddef>
#include <cstdint>

namespace quorvin::support {
namespace {

enum class Verdict { valid, invalid, cutOff };

struct Scan {
    Verdict verdict;
    std::size_t wellFormed;  // bytes of whole, well-formed characters before the verdict
};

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
            // A stray continuation byte (0x80 to 0xBF) or a byte from 0xF8 up can't start a
            // character.
            return {Verdict::invalid, i};
        }
        // The bytes that are present are checked before the text counts as cut off: E2 82 at the
        // end is `cutOff`, E2 41 is `invalid`.
        const std::size_t available = std::min(length, n - i);
        for (std::size_t k = 1; k < available; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return {Verdict::invalid, i};
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (available < length) return {Verdict::cutOff, i};
        // Indexed by sequence length, to refuse overlong forms: C1 81 decodes to 0x41, below the
        // 0x80 that two bytes must reach.
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < kSmallest[length] || codePoint > 0x10FFFF) return {Verdict::invalid, i};
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return {Verdict::invalid, i};
        i += length;
    }
    return {Verdict::valid, n};
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    return scan(text).verdict == Verdict::valid;
}

bool isValidUtf8Prefix(std::string_view text) {
    return scan(text).verdict != Verdict::invalid;
}

std::size_t wellFormedUtf8Length(std::string_view text) {
    return scan(text).wellFormed;
}

std::string withReplacementCharacters(std::string_view text) {
    std::string shown;
    while (!text.empty()) {
        const std::size_t whole = wellFormedUtf8Length(text);
        shown.append(text.substr(0, whole));
        if (whole == text.size()) break;
        shown.append("\xEF\xBF\xBD");
        // Skipping one byte, not the whole sequence, keeps a good character that follows; a
        // trailing E2 82 therefore yields two marks.
        text.remove_prefix(whole + 1);
    }
    return shown;
}

}  // namespace quorvin::support
