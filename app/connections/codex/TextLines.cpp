/*
 * Cuts text into lines and tests for whole lines, with newlineLength as the shared rule for what
 * ends one. The pieces are views into the caller's text and must not outlive it.
 */
#include "app/connections/codex/TextLines.h"

#include "app/support/Utf8.h"


namespace quorvin::connections {
namespace {

// Length of the newline character at `text[index]`, 0 when there is none.
std::size_t newlineLength(std::string_view text, std::size_t index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    // Each of these bytes counts alone, so "a\r\nb" splits into "a", an empty piece and "b".
    if (byte >= 0x0A && byte <= 0x0D) return 1;
    const auto rest = text.substr(index);
    if (rest.starts_with("\xC2\x85")) return 2;                               // next line
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;  // line, paragraph
    return 0;
}

}  // namespace

bool isValidUtf8(std::string_view text) { return support::isValidUtf8(text); }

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
            // Stepping by bytes cannot match inside a character: in valid UTF-8 the lead bytes C2
            // and E2 are never continuation bytes.
            ++index;
        }
    }
    // The rest is added even when empty: "a\n" gives "a" and an empty piece, and empty text gives
    // one empty piece.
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
