#pragma once
// Cleans up the Codex hook installation of an earlier release: its entries in ~/.codex/hooks.json
// (a command running "velmoraine-event.sh" from the "CodexHooks" support folder) are taken out and
// the old script is made harmless. Entries of other programs, files that cannot be fully understood
// and files changed meanwhile are left alone.
#include "app/language/FailureText.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace quorvin::connections {

class CodexHookInstaller {
public:
    class Failure : public std::exception, public language::OwnSentence {
    public:
        enum class Kind { invalidConfiguration, changedConfiguration };
        explicit Failure(Kind kind) : m_kind(kind) {}
        Kind kind() const { return m_kind; }
        // The sentence the user sees (Simplified Chinese, translated by the caller).
        const char* what() const noexcept override;

    private:
        Kind m_kind;
    };

    static constexpr const char* kNeutralScript = "#!/bin/sh\n/bin/echo '{}'\n";

    // `applicationSupportDirectory` is Quorvin's own support folder ("…/Velmoraine").
    CodexHookInstaller(const std::filesystem::path& homeDirectory,
                       const std::filesystem::path& applicationSupportDirectory);

    std::filesystem::path codexDirectory;    // ~/.codex
    std::filesystem::path supportDirectory;  // …/Velmoraine/CodexHooks

    std::filesystem::path hookFilePath() const { return codexDirectory / "hooks.json"; }
    std::filesystem::path backupPath() const { return codexDirectory / "hooks.json.velmoraine-removal-backup"; }
    std::filesystem::path scriptPath() const { return supportDirectory / "velmoraine-event.sh"; }
    // The earlier release's command: the script path in double quotes, nothing escaped.
    std::string legacyCommand() const { return "\"" + scriptPath().string() + "\""; }

    // Called right before the guarded hook-file write; a test plays another program here.
    std::function<void()> beforeHookFileWrite;

    // Throws Failure, or UsersFileFault (a std::filesystem::filesystem_error) for a file that cannot
    // be read or written or a hook file that is not JSON. A failure in the hook file stops before
    // the script is touched.
    void removeLegacyHooks() const;
};

}  // namespace quorvin::connections
