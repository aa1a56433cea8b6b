#pragma once
// A short description of one received app-server message, kept for diagnostics.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin::connections {

struct AppServerMessageMetadata {
    // "non-JSON", "notification <method>", "response id=<id>", "error response id=<id>" or
    // "unknown JSON".
    std::string kind;
    std::int64_t byteCount = 0;
    std::optional<std::int64_t> responseID;  // only when the id is an integer

    static AppServerMessageMetadata fromMessage(std::string_view message);

    friend bool operator==(const AppServerMessageMetadata&, const AppServerMessageMetadata&) = default;
};

}  // namespace quorvin::connections
