/*
 * Turns the text of a cmux surface into two 16-byte UUIDs and back. fromText() splits on colons
 * and hands two pieces to fromUuidTexts(), which parses each with parseUuidText(); one bad piece
 * makes the whole result nullopt. Hex digits are read in either case but written in lower case, so
 * surfaces compare by bytes and not by spelling.
 */
#include "app/terminals/CmuxTerminalIdentity.h"

#include <vector>

namespace quorvin::terminals {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<UuidBytes> parseUuidText(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    UuidBytes bytes{};
    std::size_t digitCount = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int value = hexValue(text[i]);
        if (value < 0) return std::nullopt;
        // Two digits fill a byte, high half first: for "3f" the first digit stores 0x30 and the
        // second ORs in 0x0f. With the length and the four hyphen positions fixed, 32 digits
        // remain, so the index stays below 16.
        auto& byte = bytes[digitCount / 2];
        byte = static_cast<std::uint8_t>(digitCount % 2 == 0 ? value << 4 : byte | value);
        ++digitCount;
    }
    return bytes;
}

std::string lowerUuidText(const UuidBytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

std::optional<CmuxTerminalIdentity> CmuxTerminalIdentity::fromText(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto colon = text.find(':', start);
        if (colon == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    // An empty piece counts too, so a trailing colon gives four pieces and is refused.
    if (pieces.size() != 3 || pieces[0] != "cmux") return std::nullopt;
    return fromUuidTexts(pieces[1], pieces[2]);
}

std::optional<CmuxTerminalIdentity> CmuxTerminalIdentity::fromUuidTexts(std::string_view workspace,
                                                                         std::string_view surface) {
    const auto workspaceID = parseUuidText(workspace);
    if (!workspaceID) return std::nullopt;
    const auto surfaceID = parseUuidText(surface);
    if (!surfaceID) return std::nullopt;
    return CmuxTerminalIdentity{*workspaceID, *surfaceID};
}

std::string CmuxTerminalIdentity::terminalSurfaceID() const {
    return "cmux:" + lowerUuidText(workspaceID) + ":" + lowerUuidText(surfaceID);
}

}  // namespace quorvin::terminals
