#include "app/connections/codex/TextLines.h"

#include <cstdint>

namespace quorvin::connections {
namespace {

// Length of the newline character at `text[index]`, 0 when there is none.
std::size_t newlineLength(std::string_view text, std::size_t index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte >= 0x0A && byte <= 0x0D) return 1;
    const auto rest = text.substr(index);
    if (rest.starts_with("\xC2\x85")) return 2;                               // next line
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;  // line, paragraph
    return 0;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index]);
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            ++index;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) length = 2, point = lead & 0x1F;
        else if ((lead & 0xF0) == 0xE0) length = 3, point = lead & 0x0F;
        else if ((lead & 0xF8) == 0xF0) length = 4, point = lead & 0x07;
        else return false;
        if (index + length > text.size()) return false;
        for (std::size_t offset = 1; offset < length; ++offset) {
            const auto next = static_cast<unsigned char>(text[index + offset]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        index += length;
    }
    return true;
}

std::vector<std::string_view> splitAtNewlines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t index = 0;
    while (index < text.size()) {
        if (const auto length = newlineLength(text, index); length > 0) {
            lines.push_back(text.substr(start, index - start));
            index += length;
            start = index;
        } else {
            ++index;
        }
    }
    lines.push_back(text.substr(start));
    return lines;
}

bool holdsLine(std::string_view text, std::string_view line) {
    for (const auto piece : splitAtNewlines(text))
        if (piece == line) return true;
    return false;
}

bool isSingleLineText(std::string_view text) {
    if (!isValidUtf8(text) || text.find('\0') != std::string_view::npos) return false;
    for (std::size_t index = 0; index < text.size(); ++index)
        if (newlineLength(text, index) > 0) return false;
    return true;
}

}  // namespace quorvin::connections
