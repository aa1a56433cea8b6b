#pragma once
// Connects the Codex command-line tool without touching Codex itself: zsh, bash and fish load a
// small snippet that defines a `codex` shell function, and the function runs Quorvin's managed
// launcher with the user's own codex in VELMORAINE_ORIGINAL_CODEX. The connector owns those
// snippets, the source lines in the shells' startup files, the launcher and cmux bridge copies and
// an installation record that remembers what was done, so a removal undoes exactly that.
//
// Every path written into a startup file or snippet is quoted for its shell; a path that cannot be
// written as one line of UTF-8 text is refused. All operations are synchronous; they throw
// ConnectorError or std::filesystem::filesystem_error (the step that failed; for a file that cannot
// be read or is not UTF-8, a UsersFileFault that names it and the cause).
#include "app/language/FailureText.h"

#include <array>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::platform {
class Bundle;
}

namespace quorvin::connections {

class CodexShellConnector {
public:
    enum class Shell { zsh, bash, fish };
    static constexpr std::array<Shell, 3> allShells{Shell::zsh, Shell::bash, Shell::fish};
    static std::string_view toRaw(Shell shell);
    static std::optional<Shell> shellFromRaw(std::string_view raw);

    class ConnectorError : public std::exception, public language::OwnSentence {
    public:
        enum class Kind { missingLauncher, missingCmuxBridge, invalidConfigurationDirectory, modifiedSnippet };
        explicit ConnectorError(Kind kind) : m_kind(kind) {}
        Kind kind() const { return m_kind; }
        // The sentence the user sees (Simplified Chinese, translated by the caller).
        const char* what() const noexcept override;

    private:
        Kind m_kind;
    };

    // One snippet and the startup files that load it.
    struct Entry {
        Shell shell = Shell::zsh;
        std::filesystem::path snippet;
        std::vector<std::filesystem::path> startupFiles;  // empty for fish
        std::optional<std::string> sourceLine;            // absent for fish
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // What installing appended to one startup file for one source line, recorded before the file
    // is written, so removal can give the file back byte for byte. Records of an earlier build
    // may hold an empty text ("the user's line"); it counts as unknown.
    struct SourceLineEdit {
        std::filesystem::path startupFile;
        std::string sourceLine;
        std::string appended;
        friend bool operator==(const SourceLineEdit&, const SourceLineEdit&) = default;
    };

    // The installation record ("shell-installation.json").
    struct Installation {
        std::vector<Entry> entries;
        std::optional<std::string> fallbackExecutable;
        std::optional<std::vector<std::filesystem::path>> createdStartupFiles;
        // Absent in records of earlier releases: removal then takes out every copy of the line.
        std::optional<std::vector<SourceLineEdit>> sourceLineEdits;
        friend bool operator==(const Installation&, const Installation&) = default;
    };
    // nullopt for anything but a whole, well-typed record.
    static std::optional<Installation> installationFromJson(std::string_view text);
    static std::string installationJson(const Installation& installation);  // compact

    using Environment = std::map<std::string, std::string>;

    // The launcher and bridge scripts of the application's resources, this user's home and the
    // process environment as they are now. Throws ConnectorError (missingLauncher,
    // missingCmuxBridge).
    explicit CodexShellConnector(const platform::Bundle& bundle);
    CodexShellConnector(std::filesystem::path home, Environment environment, std::filesystem::path bundledLauncher,
                        std::optional<std::filesystem::path> bundledCmuxBridge);

    std::filesystem::path homeDirectory;
    std::filesystem::path bundledLauncherURL;
    std::optional<std::filesystem::path> bundledCmuxBridgeURL;
    std::vector<Shell> shells;  // zsh, bash, fish; a repeated value keeps its first place
    Environment environment;    // every environment lookup reads this, never the live environment

    // "Velmoraine/CodexConnection" in the data home ($XDG_DATA_HOME when absolute, else
    // ~/.local/share) of the given home and environment.
    static std::filesystem::path connectionDirectory(const std::filesystem::path& home, const Environment& environment);
    std::filesystem::path connectionDirectory() const { return connectionDirectory(homeDirectory, environment); }
    std::filesystem::path managedLauncherURL() const { return connectionDirectory() / "velmoraine-codex"; }
    std::filesystem::path cmuxBridgeCopyURL() const { return connectionDirectory() / "velmoraine-cmux-bridge.pl"; }
    std::filesystem::path installationRecordURL() const { return connectionDirectory() / "shell-installation.json"; }

    // An environment value naming a configuration directory: the default when absent or empty,
    // else the absolute path standardised lexically. Throws invalidConfigurationDirectory for a
    // relative path or one that cannot be written as one line of UTF-8 text.
    static std::filesystem::path validatedDirectory(const std::optional<std::string>& value,
                                                    const std::filesystem::path& defaultDirectory);
    Entry entry(Shell shell) const;
    // The record's entries, plus the earlier zsh-only setup when ~/.zshrc still loads it.
    std::vector<Entry> recordedEntries() const;

    // sh-family quoting: "'" + text with every "'" as "'\''" + "'".
    static std::string shellQuoted(std::string_view text);
    // fish quoting: backslashes doubled, "'" as "\'", then wrapped in "'".
    static std::string fishQuoted(std::string_view text);

    static constexpr std::string_view kManagedHeaderLine = "# Velmoraine Codex connection — managed entry point";
    // The source line of an earlier zsh-only setup, also used while ZDOTDIR is the home directory.
    static constexpr std::string_view kEarlierZshSourceLine =
        R"([[ -f "$HOME/.zshrc_velmoraine" ]] && source "$HOME/.zshrc_velmoraine")";

    std::string snippetText(Shell shell, const std::optional<std::string>& fallbackExecutable) const;
    bool isEarlierSnippet(std::string_view text, Shell shell) const;
    bool ownsSnippet(std::string_view text, Shell shell) const;
    // Written over the launcher copy on removal: hands any call that still reaches it to the
    // user's own codex.
    static std::string passThroughLauncherText(const std::optional<std::string>& fallbackExecutable);

    // The text to append so that `text` holds the line on a line of its own: empty when it holds it
    // already; after a last line without its line feed, that line feed first; after a last line
    // ending in a backslash (a command continued), an empty line first, which ends the command.
    static std::string sourceLineAppendix(std::string_view text, std::string_view sourceLine);
    // Adds the line once at the end of the startup file's final target; answers what was appended.
    static std::string ensureSourceLine(const std::string& sourceLine, const std::filesystem::path& startupFile);
    // Takes the line out again. `appended` is what installing appended: the file comes back without
    // exactly that when it still ends with it; otherwise (also when unknown or empty) every copy of
    // the line goes, ended by a line feed or a carriage return and line feed: the line names our
    // own snippet, so it is ours wherever it stands. Deletes a file the record lists as created
    // when nothing else is left in it and it is still the file made there, not a link the user
    // has made since (then the file it names just loses the line).
    static void removeSourceLine(const std::string& sourceLine, const std::filesystem::path& startupFile,
                                 const std::optional<std::vector<std::filesystem::path>>& createdStartupFiles,
                                 const std::optional<std::string>& appended = std::nullopt);

    void install(const std::optional<std::string>& preferredExecutable) const;
    void remove() const;
    bool isInstalled() const noexcept;
    bool hasExistingInstallation() const noexcept;

    // The path itself when it is an absolute, executable regular file (after symbolic links) that
    // is not the managed launcher copy; nullopt otherwise. The two-argument form reads the data
    // home from the live environment.
    static std::optional<std::string> validatedExecutable(const std::string& path, const std::filesystem::path& home,
                                                          const Environment& environment);
    static std::optional<std::string> validatedExecutable(const std::string& path, const std::filesystem::path& home);
    // The first acceptable candidate: the preferred path, VELMORAINE_ORIGINAL_CODEX (for codex),
    // PATH, the per-user tool folders, npm/nvm/pnpm folders from the environment, the extra
    // folders, each Node version's bin folder under ~/.nvm (newest first), and for claude
    // ~/.claude/local/claude.
    static std::optional<std::string> findOriginalExecutable(const std::string& name,
                                                             const std::optional<std::string>& preferredPath,
                                                             const std::filesystem::path& home,
                                                             const Environment& environment,
                                                             const std::vector<std::string>& extraDirectories);
    static constexpr std::array<std::string_view, 2> kInstallSearchDirectories{"/opt/homebrew/bin", "/usr/local/bin"};

    static Environment processEnvironment();

private:
    std::optional<Installation> readInstallation() const;
    // Reads every startup file of the entries; throws for the first that cannot be edited.
    static void readEveryStartupFile(const std::vector<Entry>& entries);
};

}  // namespace quorvin::connections
