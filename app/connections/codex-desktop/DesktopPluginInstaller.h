#pragma once
// Connects the Codex desktop client through the plugin "velmoraine-desktop-connection" in the
// client's personal plugin marketplace: the plugin layout and its documents, the file helpers
// with their refusals, the install, the update plan and its application with backups and
// rollback, the removal, and the client's plugin commands. A value of three locations (plus the
// application-support folder that holds the validation folder on Linux); every operation works
// from what is on disk and refuses, with its own sentence, whatever it cannot recognise as its own.
#include "app/connections/codex-desktop/DesktopPluginSourceUpdate.h"
#include "app/language/FailureText.h"

#include <QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvin::connections {

class DesktopPluginInstaller {
public:
    // Every refusal of the desktop plugin operations; its description is the user's sentence.
    class SetupError : public language::SentenceError {
    public:
        explicit SetupError(const std::string& message) : language::SentenceError(message) {}
        std::string message() const { return what(); }
    };

    static constexpr const char* kPluginName = "velmoraine-desktop-connection";
    static constexpr const char* kCatalogueEntryPath = "./plugins/velmoraine-desktop-connection";
    static constexpr const char* kIconReference = "./assets/quorvin.png";
    static constexpr std::uintmax_t kHelperByteLimit = 16777216;
    static constexpr std::uintmax_t kFileByteLimit = 1048576;
    static constexpr int kHookTimeoutSeconds = 3;
    static constexpr unsigned kHelperPermissions = 0700;

    DesktopPluginInstaller(std::filesystem::path home, std::filesystem::path resources,
                           std::filesystem::path bundledHelper, std::filesystem::path applicationSupport);
    // The application-support folder taken from the environment (XDG_DATA_HOME/Velmoraine).
    DesktopPluginInstaller(std::filesystem::path home, std::filesystem::path resources,
                           std::filesystem::path bundledHelper);
    // This user's home and the running bundle's plugin sources and hook program.
    static DesktopPluginInstaller forCurrentUser();

    static std::filesystem::path defaultResources();      // "Contents/Resources/DesktopPlugin"
    static std::filesystem::path defaultBundledHelper();  // "Contents/Helpers/DesktopHook"

    const std::filesystem::path& home() const { return m_home; }
    const std::filesystem::path& resources() const { return m_resources; }
    const std::filesystem::path& bundledHelper() const { return m_bundledHelper; }

    std::filesystem::path pluginDirectory() const;      // home + "plugins/velmoraine-desktop-connection"
    std::filesystem::path catalogueFile() const;        // home + ".agents/plugins/marketplace.json"
    std::filesystem::path validationDirectory() const;  // application support + "DesktopPluginValidation"
    std::filesystem::path controlFile() const;          // validation folder + "control.json"
    std::filesystem::path eventsDirectory() const;      // validation folder + "events"
    std::filesystem::path backupsDirectory() const;     // validation folder + "Backups"

    // "\"${PLUGIN_ROOT}/scripts/DesktopHook\" " + the single-quoted validation folder.
    std::string hookCommand() const;
    // The seven client events, each one group running `command` with a 3 s timeout.
    static nlohmann::json hooksDocument(const std::string& command);
    // The text a first install writes where there was no catalogue: the default personal catalogue
    // holding our entry alone. Removal finding exactly these bytes deletes the file again.
    static std::string freshCatalogueText();
    // The node program's path when the hooks object is exactly the earlier node-script form.
    std::optional<std::string> legacyNodeExecutable(const nlohmann::json& hooks) const;

    // File helpers; refusals are SetupError, file-system failures a UsersFileFault naming the file
    // and the cause (one that cannot be read or written, one that is not UTF-8 or JSON).
    std::string verifyBundledHelper() const;
    static std::string readRegularFile(const std::filesystem::path& path,
                                       std::optional<std::uintmax_t> limit = std::nullopt);
    static nlohmann::json readJSONObject(const std::filesystem::path& path);
    // Pretty-printed with sorted keys, written atomically; missing parents are created 0700; an
    // existing file keeps its mode, a new one gets 0600.
    // Writes `object`; with `original` (the file's bytes as read), only what changed in it is
    // rewritten and a file with several hard links is refused.
    static void writeJSONObject(const nlohmann::json& object, const std::filesystem::path& path,
                                const std::optional<std::string>& original = std::nullopt);
    static std::optional<std::string> readExistingRegularFile(const std::filesystem::path& path);
    static unsigned filePermissions(const std::filesystem::path& path);
    void checkNoSymbolicLinks() const;
    void checkIconDirectory() const;

    // Lists the plugin in the catalogue, builds a missing plugin folder through one final move of
    // a fully written temporary folder, prepares the validation folder. Never replaces anything.
    void install() const;

    // The update plan: reads only.
    SourceUpdate planUpdate(const std::optional<std::filesystem::path>& desktopApplication, bool applying) const;
    bool needsUpdate(const std::optional<std::filesystem::path>& desktopApplication) const;
    bool helperUpdateAvailable(const std::optional<std::filesystem::path>& desktopApplication) const;
    // Refreshes installed manifest texts that are known earlier texts; true when one changed.
    static bool refreshManifestTexts(nlohmann::json& installed, const nlohmann::json& source);

    // The two file operations the update is given: replace a file atomically, create a hard link.
    using WriteFile = std::function<void(const std::string& bytes, const std::filesystem::path& to)>;
    using LinkFile = std::function<void(const std::filesystem::path& existing, const std::filesystem::path& link)>;
    static void writeFileAtomically(const std::string& bytes, const std::filesystem::path& to);
    static void linkFile(const std::filesystem::path& existing, const std::filesystem::path& link);
    // Applies the plan with backups and rollback; the backup folder, or nullopt when nothing changes.
    std::optional<std::filesystem::path> applyUpdate(const std::optional<std::filesystem::path>& desktopApplication,
                                                     const LinkFile& link, const WriteFile& write) const;

    // Runs one command of the Codex command-line tool (arguments without the tool) and answers its
    // standard output.
    using ClientCommand = std::function<QCoro::Task<std::string>(std::vector<std::string>)>;
    // One plugin command of the Codex command-line tool chosen for this home and the desktop
    // application (see ClientPluginCommandRunner).
    QCoro::Task<std::string> runClientPluginCommand(std::vector<std::string> arguments,
                                                    std::optional<std::filesystem::path> desktopApplication) const;
    // Takes the plugin out of the client, the catalogue and its place; moves, never deletes.
    QCoro::Task<void> remove(ClientCommand runningClientCommand) const;

    std::filesystem::path applicationSupport() const { return m_applicationSupport; }

    // Called at named moments of the install and the update ("install-catalogue" before the
    // catalogue is compared again and written, "update-checks" before the update's checks,
    // "update-link:<path>" before a new plugin file is linked into place); tests change files there.
    using Checkpoint = std::function<void(const std::string& moment)>;
    void setCheckpoint(Checkpoint checkpoint) { m_checkpoint = std::move(checkpoint); }

    // The update's file checks (see applyUpdate).
    void checkIcon(const std::optional<std::string>& expected, const SourceUpdate& plan) const;
    bool fileStillOriginal(const SourceFile& file) const;
    bool fileHoldsReplacement(const SourceFile& file) const;

private:
    std::vector<std::filesystem::path> backupLinkLocations() const;

    std::filesystem::path m_home;
    std::filesystem::path m_resources;
    std::filesystem::path m_bundledHelper;
    std::filesystem::path m_applicationSupport;
    void reachCheckpoint(const std::string& moment) const {
        if (m_checkpoint) m_checkpoint(moment);
    }

    Checkpoint m_checkpoint;
};

// The "command" text of the first hook of an event's first group (each level an array of objects),
// or nullptr.
const nlohmann::json* firstHookCommand(const nlohmann::json& hooks, const char* event);

// The unquoted path of a command's leading single-quoted word ("'/…' "), or nullopt.
std::optional<std::string> parseLeadingQuotedPath(std::string_view command);

// Refuses with `message` when the location is a symbolic link; a location that cannot be
// examined passes.
void refuseSymbolicLink(const std::filesystem::path& location, const std::string& message);

// Throws std::filesystem::filesystem_error for a failed system call.
[[noreturn]] void throwFileSystemError(int error, const std::string& what, const std::filesystem::path& path);

// The system refused to read, or to write (create, link, remove, change the mode of), the item at
// `path` with `error`: thrown as a UsersFileFault that names it and the cause, as every connection
// tells a refused file.
[[noreturn]] void throwUnreadable(const std::filesystem::path& path, int error);
[[noreturn]] void throwUnwritable(const std::filesystem::path& path, int error);

// Creates the folder and its missing parents with mode 0700; existing folders keep their mode.
// Throws UsersFileFault.
void createPrivateDirectories(const std::filesystem::path& path);

// Writes bytes to a new file that must not exist yet (O_EXCL), with the given mode.
void writeNewFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode);


// Removes an item and everything in it, ignoring every failure.
void removeQuietly(const std::filesystem::path& location);

// The device and inode of the item at a location (a final link not followed).
FileIdentity fileIdentity(const std::filesystem::path& location);
// Removes the item only while it is still the one with that identity; ignores every failure.
void removeIfSameIdentity(const std::filesystem::path& location, const FileIdentity& identity);

// True when a catalogue entry is named "velmoraine-desktop-connection".
bool isSameNameEntry(const nlohmann::json& entry);
// True for the system's own catalogue entry: the name and the local source "./plugins/…".
bool isOwnCatalogueEntry(const nlohmann::json& entry);
// The client's entry for the plugin id whose local source is exactly the plugin folder.
bool isOwnClientEntry(const nlohmann::json& entry, const std::string& pluginId,
                      const std::filesystem::path& pluginDirectory);
// Whether the list command's output shows the plugin installed; throws the list refusals and
// the JSON parser's error.
bool clientListReportsInstalled(const std::string& output, const std::string& pluginId,
                                const std::filesystem::path& pluginDirectory);

// True when the catalogue's "name" is one or more ASCII letters, digits, "_" and "-", and "plugins"
// is an array of objects.
bool isAcceptableCatalogue(const nlohmann::json& catalogue);

}  // namespace quorvin::connections
