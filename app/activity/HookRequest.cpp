#include "app/activity/HookRequest.h"

#include "app/activity/JsonFields.h"
#include "app/support/ConstantTime.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace quorvin::activity {
namespace {

constexpr std::string_view kSeparator = "\r\n\r\n";
constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kContentLengthPrefix = "content-length:";
constexpr std::string_view kOriginPrefix = "origin:";

// The header block (everything before the first blank line), when complete and valid UTF-8.
std::optional<std::string_view> headerBlock(std::string_view received) {
    const auto end = received.find(kSeparator);
    if (end == std::string_view::npos) return std::nullopt;
    const auto block = received.substr(0, end);
    if (!json::isValidUtf8(block)) return std::nullopt;
    return block;
}

std::vector<std::string_view> headerLines(std::string_view block) {
    std::vector<std::string_view> lines;
    while (!block.empty()) {
        const auto end = block.find(kLineBreak);
        const auto line = block.substr(0, end);
        if (!line.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        block.remove_prefix(end + kLineBreak.size());
    }
    return lines;
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when the line begins with `lowerPrefix` in any letter case.
bool startsWithIgnoringCase(std::string_view line, std::string_view lowerPrefix) {
    if (line.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        if (asciiLower(line[i]) != lowerPrefix[i]) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The rest of the first line starting with the prefix, trimmed; nullopt when no line does.
std::optional<std::string_view> lineValue(const std::vector<std::string_view>& lines,
                                          std::string_view lowerPrefix) {
    for (const auto line : lines) {
        if (startsWithIgnoringCase(line, lowerPrefix)) return trimmed(line.substr(lowerPrefix.size()));
    }
    return std::nullopt;
}

// A decimal integer with an optional sign, within 0...kLargestContentLength.
std::optional<std::size_t> contentLength(std::string_view value) {
    std::string_view digits = value;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;  // too large
    if (negative && number != 0) return std::nullopt;
    if (number > HookRequest::kLargestContentLength) return std::nullopt;
    return static_cast<std::size_t>(number);
}

HookRequest::Outcome replyWith(HookRequest::Status status) {
    return {status, std::nullopt};
}

}  // namespace

HookRequest::Outcome HookRequest::evaluate(std::string_view received, bool peerFinishedSending,
                                           std::string_view token) {
    if (received.size() > kLargestRequestBytes) return replyWith(Status::payloadTooLarge);
    const Outcome incomplete = peerFinishedSending ? replyWith(Status::badRequest) : Outcome{};

    const auto block = headerBlock(received);
    if (!block) return incomplete;
    const auto lines = headerLines(*block);

    // Only the user's own programs know the token; browsers always send an Origin header.
    if (lineValue(lines, kOriginPrefix)) return replyWith(Status::forbidden);
    const auto presented = header(received, kTokenHeader);
    if (token.empty() || !presented || !support::constantTimeEquals(*presented, token))
        return replyWith(Status::forbidden);

    const auto lengthText = lineValue(lines, kContentLengthPrefix);
    const auto length = lengthText ? contentLength(*lengthText) : std::nullopt;
    if (!length) return incomplete;
    const auto bodyStart = block->size() + kSeparator.size();
    if (received.size() - bodyStart < *length) return incomplete;

    auto envelope = envelopeFromJsonText(received.substr(bodyStart, *length));
    if (!envelope) return replyWith(Status::badRequest);
    envelope->terminalSurfaceId = header(received, kTerminalHeader);
    envelope->agentKind =
        header(received, kAgentHeader) == "claudeCode" ? AgentKind::claudeCode : AgentKind::codex;
    return {Status::ok, std::move(envelope)};
}

std::optional<std::string> HookRequest::header(std::string_view received, std::string_view name) {
    const auto block = headerBlock(received);
    if (!block) return std::nullopt;
    std::string prefix;
    for (const char c : name) prefix += asciiLower(c);
    prefix += ':';
    const auto value = lineValue(headerLines(*block), prefix);
    if (!value || value->empty()) return std::nullopt;
    return std::string(*value);
}

std::string_view HookRequest::statusText(Status status) {
    switch (status) {
        case Status::ok:
            return "200 OK";
        case Status::badRequest:
            return "400 Bad Request";
        case Status::forbidden:
            return "403 Forbidden";
        case Status::payloadTooLarge:
            return "413 Payload Too Large";
    }
    return "400 Bad Request";
}

std::string HookRequest::reply(Status status) {
    return "HTTP/1.1 " + std::string(statusText(status)) +
           "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
}

}  // namespace quorvin::activity
