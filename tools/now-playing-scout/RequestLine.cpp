/*
 * Parses one request by walking a cursor over the text, token by token, and gives up at the first
 * mismatch. It accepts just one key with one positive number, not JSON in general.
 */
#include "tools/now-playing-scout/RequestLine.h"

#include <limits>

namespace quorvin::scout {
namespace {

class Cursor {
public:
    explicit Cursor(std::string_view text) : m_text(text) {}
    void skipWhiteSpace() {
        while (m_position < m_text.size() && isWhiteSpace(m_text[m_position])) ++m_position;
    }
    // A mismatch leaves the position alone, so the caller can try another token at the same place.
    bool expect(std::string_view token) {
        if (m_text.substr(m_position, token.size()) != token) return false;
        m_position += token.size();
        return true;
    }
    // The first digit must be 1 to 9, which refuses 0, leading zeros and signs.
    std::optional<std::uint64_t> number() {
        if (m_position >= m_text.size() || m_text[m_position] < '1' || m_text[m_position] > '9') return std::nullopt;
        std::uint64_t value = 0;
        constexpr auto kMaximum = std::numeric_limits<std::uint64_t>::max();
        while (m_position < m_text.size() && m_text[m_position] >= '0' && m_text[m_position] <= '9') {
            const auto digit = static_cast<std::uint64_t>(m_text[m_position] - '0');
            // Tested before multiplying, so the value cannot wrap: 18446744073709551615 passes,
            // while a last digit of 6 is refused.
            if (value > (kMaximum - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
            ++m_position;
        }
        return value;
    }
    bool atEnd() const { return m_position == m_text.size(); }

private:
    static bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }
    std::string_view m_text;
    std::size_t m_position = 0;
};

}  // namespace

std::optional<ServeRequest> parseRequestLine(std::string_view line) {
    Cursor cursor(line);
    cursor.skipWhiteSpace();
    if (!cursor.expect("{")) return std::nullopt;
    cursor.skipWhiteSpace();
    ServeRequest request;
    if (cursor.expect("\"owner\"")) request.kind = ServeRequest::Kind::owner;
    else if (!cursor.expect("\"id\"")) return std::nullopt;
    cursor.skipWhiteSpace();
    if (!cursor.expect(":")) return std::nullopt;
    cursor.skipWhiteSpace();
    const auto value = cursor.number();
    if (!value) return std::nullopt;
    cursor.skipWhiteSpace();
    if (!cursor.expect("}")) return std::nullopt;
    cursor.skipWhiteSpace();
    // Anything after the brace refuses the whole line, as in {"id":7} x.
    if (!cursor.atEnd()) return std::nullopt;
    request.id = *value;
    return request;
}

}  // namespace quorvin::scout
