#pragma once
// The per-user secret that every request to Quorvin's loopback receivers must carry. It lives in
// "Velmoraine/receiver-token" under the application support folder (file 0600, folder 0700), so
// only the user's own programs (our hook helpers and scripts) can read it and post events.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin::support {

inline constexpr std::size_t kReceiverTokenBytes = 32;  // random bytes, written as hex
inline constexpr std::string_view kReceiverTokenFileName = "receiver-token";
inline constexpr std::string_view kTelemetryTokenFileName = "telemetry-token";

std::string receiverTokenPath();

// True for exactly 64 lowercase hexadecimal digits.
bool isReceiverTokenText(std::string_view text);

// The token, created when missing (or replaced when the file holds anything but a token).
// nullopt when the folder or file cannot be had safely (for instance the path is a symlink).
std::optional<std::string> receiverToken();

// The token Claude Code's telemetry export presents to our telemetry receiver. Claude Code sends it
// as a header to whatever its export endpoint names, so it is a secret of its own: knowing it opens
// nothing but that receiver. Same file rules as the receiver token, beside it.
std::string telemetryTokenPath();
std::optional<std::string> telemetryToken();

}  // namespace quorvin::support
