/*
 * Judges the bytes received so far as one HTTP request: refused, still incomplete, or whole with
 * its body. It keeps no state, so each call needs the buffer from its first byte. The head is
 * sought first, then its declared length is checked against the limits, and then the body is cut
 * out. An incomplete request comes back with neither refusal nor body, though the head is given
 * once it has arrived.
 */
#include "app/support/HttpRequestReader.h"

#include "app/support/Utf8.h"

#include <charconv>
#include <cstdint>

namespace quorvin::support {
namespace {

constexpr std::string_view kSeparator = "\r\n\r\n";
constexpr std::string_view kLineBreak = "\r\n";

// Folds ASCII letters alone, whatever the locale, which is enough for header names.
char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A line feed without its carriage return: the sender does not speak HTTP as we read it, and the
// blank line we wait for would never come.
bool hasBareLineFeed(std::string_view text) {
    for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
        // A line feed at the very start has nothing before it and counts as bare.
        if (i == 0 || text[i - 1] != '\r') return true;
    }
    return false;
}

struct Length {
    std::optional<std::uint64_t> value;  // nullopt: not a length at all
    bool tooLarge = false;               // digits only, but beyond any limit
};

// A decimal integer with an optional sign; "-0" is zero, any other negative is no length.
Length contentLength(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return {};
    // Checking the digits first refuses a second sign, as in "+-5", and blanks inside the number.
    for (const char c : text) {
        if (c < '0' || c > '9') return {};
    }
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Twenty nines exceed 64 bits and count as too large; the same digits after a minus sign are
    // no length, like other negatives.
    if (error == std::errc::result_out_of_range) return negative ? Length{} : Length{std::nullopt, true};
    if (error != std::errc() || end != text.data() + text.size()) return {};
    if (negative && number != 0) return {};
    return {number, false};
}

HttpRequestReading refused(HttpRefusal refusal, std::optional<HttpRequestHead> head = std::nullopt) {
    return {refusal, head, std::nullopt};
}

}  // namespace

// Names match without regard to case and the first match wins. The colon must follow the name
// directly, so "Name : x" is not found. The result is a view into the head's text and lasts no
// longer than that.
std::optional<std::string_view> HttpRequestHead::header(std::string_view name) const {
    std::string_view rest = block;
    while (true) {
        const auto end = rest.find(kLineBreak);
        const auto line = rest.substr(0, end);
        // The size test comes first, so the index stays inside the line.
        if (line.size() > name.size() && line[name.size()] == ':') {
            bool same = true;
            for (std::size_t i = 0; i < name.size() && same; ++i) same = asciiLower(line[i]) == asciiLower(name[i]);
            if (same) return trimmed(line.substr(name.size() + 1));
        }
        if (end == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(end + kLineBreak.size());
    }
}

std::optional<HttpRequestHead> httpRequestHead(std::string_view received) {
    const auto end = received.find(kSeparator);
    if (end == std::string_view::npos) return std::nullopt;
    const auto block = received.substr(0, end);
    if (!isValidUtf8(block)) return std::nullopt;
    // For "GET / HTTP/1.1", one header "A: b" and the blank line, the block is 20 bytes long and
    // the body starts at 24.
    return HttpRequestHead{block, end + kSeparator.size()};
}

HttpRequestReading readHttpRequest(std::string_view received, bool peerFinishedSending,
                                   const HttpRequestLimits& limits) {
    // This must come before the length check below: it ensures that the head fits the limit, so
    // subtracting bodyStart from it cannot wrap.
    if (received.size() > limits.largestRequestBytes) return refused(HttpRefusal::payloadTooLarge);
    const auto end = received.find(kSeparator);
    if (end == std::string_view::npos) {
        // The text may stop in the middle of a character, so it is tested as a UTF-8 prefix here;
        // the finished head is tested in full.
        if (hasBareLineFeed(received) || !isValidUtf8Prefix(received) || peerFinishedSending)
            return refused(HttpRefusal::badRequest);
        return {};
    }
    const auto head = httpRequestHead(received);
    if (!head || hasBareLineFeed(head->block)) return refused(HttpRefusal::badRequest);

    const auto declared = head->header("content-length");
    // A missing header and a malformed one both give an empty Length and are refused alike.
    const auto length = declared ? contentLength(*declared) : Length{};
    if (length.tooLarge) return refused(HttpRefusal::payloadTooLarge, head);
    if (!length.value) return refused(HttpRefusal::badRequest, head);  // no request ends without one
    // With a request limit of 1000 and a body starting at 24, up to 976 bytes may be declared.
    // Subtracting avoids the overflow that adding a huge length could cause.
    if (*length.value > limits.largestBodyBytes || *length.value > limits.largestRequestBytes - head->bodyStart)
        return refused(HttpRefusal::payloadTooLarge, head);
    const auto size = static_cast<std::size_t>(*length.value);
    // Too few bytes means waiting while the peer may still send, and a refusal once it has
    // finished.
    if (received.size() - head->bodyStart < size)
        return peerFinishedSending ? refused(HttpRefusal::badRequest, head) : HttpRequestReading{std::nullopt, head, std::nullopt};
    // Bytes beyond the declared length are left out of the body.
    return {std::nullopt, head, received.substr(head->bodyStart, size)};
}

}  // namespace quorvin::support
