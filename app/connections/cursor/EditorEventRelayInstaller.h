#pragma once
// Connects Cursor: registers the EditorEventRelay copy as the command of three Cursor hooks in
// ~/.cursor/hooks.json, keeps the private copy of the relay, and switches it on and off through
// "control.json". Never overwrites a hook file it cannot fully understand or one that changed
// while it worked; keeps every foreign entry; saves the hook file as first found, once.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>

namespace quorvin::connections {

class EditorEventRelayInstaller {
public:
    enum class Failure { invalidConfiguration, changedConfiguration, missingHelper, fileSystem, json };
    struct Error {
        Failure failure;
        // The sentence the user sees (Simplified Chinese, translated where it is shown); for a
        // refusal of the system or a hook file that is not JSON it names the file and the fault.
        std::string description;
        std::error_code code{};  // the system's code behind it, for the log; none for our own failures
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct Configuration {
        std::optional<std::string> bytes;  // absent when there was no hook file
        nlohmann::json document;
    };

    static constexpr std::uintmax_t kMaximumConfigurationBytes = 1048576;
    static constexpr std::uintmax_t kMaximumControlBytes = 65536;
    static constexpr int kHookTimeoutSeconds = 3;

    // Called between the first read of the hook file and its re-read before the write; tests use
    // it to change the file in that window.
    using Checkpoint = std::function<void()>;

    EditorEventRelayInstaller(std::filesystem::path configuration, std::filesystem::path support,
                              std::filesystem::path helper, Checkpoint beforeFinalCheck = {});
    // ~/.cursor/hooks.json, Velmoraine/EditorEventRelays and the bundle's relay program.
    static EditorEventRelayInstaller forCurrentUser();

    const std::filesystem::path& configuration() const { return m_configuration; }
    const std::filesystem::path& support() const { return m_support; }
    const std::filesystem::path& helper() const { return m_helper; }

    // The relay copy's path and the support directory, each single-quoted, one blank between.
    std::string relayCommand() const;

    struct ReadResult {
        std::optional<Configuration> configuration;
        std::optional<Error> error;
    };
    ReadResult readConfiguration() const;
    bool hasRelayCommand(const std::string& event, const nlohmann::json& hooks) const;
    bool isConfigured() const;
    // Why the hook file of a connection made earlier (the relay copy is in place) cannot be read
    // now: a file that may not be read, is not UTF-8 or is not JSON; nullopt otherwise. Never
    // throws and never writes.
    std::optional<Error> unreadableConfiguration() const;

    // nullopt on success. `nowMilliseconds` is the wall clock written as "since".
    std::optional<Error> setEnabled(bool enabled, double nowMilliseconds) const;
    std::optional<Error> setEnabled(bool enabled) const;

    static std::string description(Failure failure);

private:
    std::filesystem::path m_configuration;
    std::filesystem::path m_support;
    std::filesystem::path m_helper;
    Checkpoint m_beforeFinalCheck;
};

// The hook events the relay is registered for, in order.
inline constexpr const char* kCursorRelayEvents[] = {"beforeSubmitPrompt", "stop", "sessionEnd"};

}  // namespace quorvin::connections
