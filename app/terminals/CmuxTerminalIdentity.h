#pragma once
// One surface (terminal pane) of the cmux terminal application: the workspace that holds it and the
// surface itself, both UUIDs. Its text form "cmux:<workspace>:<surface>" is the terminal surface id
// that agent sessions inside cmux carry and that the cmux bridge helper announces.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin::terminals {

using UuidBytes = std::array<std::uint8_t, 16>;

// Exactly 36 characters, 8-4-4-4-12 hexadecimal digits in either case, single hyphens, nothing
// before or after; nullopt otherwise.
std::optional<UuidBytes> parseUuidText(std::string_view text);
// The hyphenated form in lower case.
std::string lowerUuidText(const UuidBytes& bytes);

struct CmuxTerminalIdentity {
    UuidBytes workspaceID{};
    UuidBytes surfaceID{};

    // "cmux", a workspace UUID and a surface UUID joined by exactly two colons; no trimming.
    static std::optional<CmuxTerminalIdentity> fromText(std::string_view text);
    // Both texts must parse as UUIDs.
    static std::optional<CmuxTerminalIdentity> fromUuidTexts(std::string_view workspace, std::string_view surface);

    // "cmux:" + workspace + ":" + surface, lower case, 78 characters.
    std::string terminalSurfaceID() const;

    friend bool operator==(const CmuxTerminalIdentity&, const CmuxTerminalIdentity&) = default;
    friend auto operator<=>(const CmuxTerminalIdentity&, const CmuxTerminalIdentity&) = default;
};

}  // namespace quorvin::terminals

template <>
struct std::hash<quorvin::terminals::CmuxTerminalIdentity> {
    std::size_t operator()(const quorvin::terminals::CmuxTerminalIdentity& identity) const noexcept {
        std::size_t value = 1469598103934665603ULL;
        for (const auto* bytes : {&identity.workspaceID, &identity.surfaceID}) {
            for (const auto byte : *bytes) value = (value ^ byte) * 1099511628211ULL;
        }
        return value;
    }
};
