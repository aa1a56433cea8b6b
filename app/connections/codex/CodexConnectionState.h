#pragma once
// Where the Codex shell connection stands, as the controller publishes it.
#include <string>

namespace quorvin::connections {

struct CodexConnectionState {
    enum class Kind { failed, notInstalled, installed, connected };
    Kind kind = Kind::notInstalled;
    std::string message;  // the error's description, for `failed` only

    static CodexConnectionState failed(std::string message) { return {Kind::failed, std::move(message)}; }
    static CodexConnectionState notInstalled() { return {Kind::notInstalled, {}}; }
    static CodexConnectionState installed() { return {Kind::installed, {}}; }
    static CodexConnectionState connected() { return {Kind::connected, {}}; }

    // Same case, and for `failed` the same message.
    friend bool operator==(const CodexConnectionState&, const CodexConnectionState&) = default;
};

}  // namespace quorvin::connections
