#include "app/connections/cursor/EditorEventRelayInstaller.h"

#include "app/connections/common/FileChecks.h"
#include "app/connections/common/JsonTextEdit.h"
#include "app/connections/common/MoveItemsAside.h"
#include "app/connections/common/ShellQuote.h"
#include "app/connections/common/ToolConfigurationFile.h"
#include "app/connections/common/UsersFileFault.h"
#include "app/platform/Bundle.h"
#include "app/support/AtomicFile.h"
#include "app/support/BoundedRead.h"
#include "app/support/JsonNesting.h"
#include "app/support/Utf8.h"
#include "app/support/XdgPaths.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quorvin::connections {
namespace {

using Error = EditorEventRelayInstaller::Error;
using Failure = EditorEventRelayInstaller::Failure;
using Access = UsersFileFault::Access;

Error ownError(Failure failure) { return {failure, EditorEventRelayInstaller::description(failure)}; }
// The system refused to read or write `path`: the sentence names the file and the fault in words.
Error fileError(Access access, const fs::path& path, int error) {
    const std::error_code code(error, std::generic_category());
    return {Failure::fileSystem, UsersFileFault(access, path, code).what(), code};
}

// The bytes of a file when it can be read, else nullopt (absent and unreadable alike).
std::optional<std::string> readIfPresent(const fs::path& path, std::uintmax_t limit) {
    auto read = support::readFileBounded(path, {.maximumBytes = static_cast<std::size_t>(limit), .refuseSymlink = false});
    return std::move(read.contents);
}

// The mode another program's file has now, so a rewrite keeps it.
mode_t modeToKeep(const fs::path& path, mode_t fallback) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fallback;
    return info.st_mode & 07777;
}

std::optional<Error> writeAtomically(const fs::path& path, const std::string& bytes, mode_t mode) {
    const auto written =
        support::writeFileAtomically(path, bytes, {.mode = mode, .refuseHardLinkedTarget = true, .keepOwner = true});
    if (!written) return fileError(Access::write, path, written.error);
    return std::nullopt;
}

std::optional<Error> writeControl(const fs::path& support, const nlohmann::json& control) {
    return writeAtomically(support / "control.json", control.dump(), 0600);
}

// Creates `path` only when nothing is there yet; an existing file is never replaced, and a failed
// write leaves nothing behind.
std::optional<Error> writeNew(const fs::path& path, const std::string& bytes) {
    const auto created = support::createFileExclusively(path, bytes, {.mode = 0600});
    if (!created) return fileError(Access::write, path, created.error);
    return std::nullopt;
}

// The hook file as the first connection found it, kept in the support folder.
constexpr const char* kBackupFileName = "hooks-before-velmoraine.json";

// The hook file as first found: its bytes (none when there was no file) and its document (an empty
// object then, or when the bytes are not an object).
struct FileBefore {
    std::optional<std::string> bytes;
    nlohmann::json document = nlohmann::json::object();
};

// Nullopt when there is no backup: a connection made before backups marked a missing file.
std::optional<FileBefore> fileBeforeConnection(const fs::path& backup) {
    const auto bytes = readIfPresent(backup, EditorEventRelayInstaller::kMaximumConfigurationBytes);
    if (!bytes) return std::nullopt;
    FileBefore before{bytesBeforeConnection(*bytes)};
    if (before.bytes && !isNestedTooDeeply(*before.bytes)) {
        auto document = nlohmann::json::parse(*before.bytes, nullptr, false);
        if (document.is_object()) before.document = std::move(document);
    }
    return before;
}

double wallClockMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

EditorEventRelayInstaller::EditorEventRelayInstaller(fs::path configuration, fs::path support, fs::path helper,
                                                     Checkpoint beforeFinalCheck)
    : m_configuration(std::move(configuration)),
      m_support(std::move(support)),
      m_helper(std::move(helper)),
      m_beforeFinalCheck(std::move(beforeFinalCheck)) {}

EditorEventRelayInstaller EditorEventRelayInstaller::forCurrentUser() {
    return {fs::path(support::homeDirectory()) / ".cursor/hooks.json",
            fs::path(support::applicationSupportDirectory()) / "EditorEventRelays",
            platform::Bundle::main().helperPath("EditorEventRelay")};
}

std::string EditorEventRelayInstaller::description(Failure failure) {
    switch (failure) {
    case Failure::invalidConfiguration: return "Cursor Hook 配置格式不兼容，未覆盖原文件";
    case Failure::changedConfiguration: return "Cursor 配置刚被修改，请重试";
    case Failure::missingHelper: return "缺少 Cursor 事件助手";
    case Failure::fileSystem:
    case Failure::json: break;
    }
    return {};
}

std::string EditorEventRelayInstaller::relayCommand() const {
    return singleQuoted((m_support / "EditorEventRelay").string()) + " " + singleQuoted(m_support.string());
}

EditorEventRelayInstaller::ReadResult EditorEventRelayInstaller::readConfiguration() const {
    // A link is refused before anything else, also one whose target does not exist yet: writing
    // the file would put a plain file in the link's place.
    struct stat own {};
    if (::lstat(m_configuration.c_str(), &own) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {Configuration{std::nullopt, nlohmann::json{{"version", 1}}}, std::nullopt};
        return {std::nullopt, fileError(Access::read, m_configuration, errno)};
    }
    if (S_ISLNK(own.st_mode) || !S_ISREG(own.st_mode) ||
        static_cast<std::uintmax_t>(own.st_size) > kMaximumConfigurationBytes) {
        return {std::nullopt, ownError(Failure::invalidConfiguration)};
    }
    auto read = support::readFileBounded(
        m_configuration, {.maximumBytes = static_cast<std::size_t>(kMaximumConfigurationBytes), .refuseSymlink = true});
    if (!read) {
        if (read.error == support::BoundedReadError::tooLarge || read.error == support::BoundedReadError::isSymlink)
            return {std::nullopt, ownError(Failure::invalidConfiguration)};
        return {std::nullopt, fileError(Access::read, m_configuration, read.systemError)};
    }
    if (isNestedTooDeeply(*read.contents)) return {std::nullopt, ownError(Failure::invalidConfiguration)};
    nlohmann::json document;
    try {
        document = parseUsersJson(m_configuration, *read.contents);
    } catch (const UsersFileFault& fault) {
        return {std::nullopt, Error{Failure::json, fault.what(), fault.code()}};
    }
    if (!document.is_object()) return {std::nullopt, ownError(Failure::invalidConfiguration)};
    if (const auto version = document.find("version"); version != document.end()) {
        if (!version->is_number_integer() || version->get<long long>() != 1)
            return {std::nullopt, ownError(Failure::invalidConfiguration)};
    }
    if (const auto hooks = document.find("hooks"); hooks != document.end()) {
        if (!hooks->is_object()) return {std::nullopt, ownError(Failure::invalidConfiguration)};
        for (const char* event : kCursorRelayEvents) {
            const auto entries = hooks->find(event);
            if (entries != hooks->end() && !isArrayOfObjects(*entries))
                return {std::nullopt, ownError(Failure::invalidConfiguration)};
        }
    }
    return {Configuration{std::move(read.contents), std::move(document)}, std::nullopt};
}

bool EditorEventRelayInstaller::hasRelayCommand(const std::string& event, const nlohmann::json& hooks) const {
    if (!hooks.is_object()) return false;
    const auto entries = hooks.find(event);
    if (entries == hooks.end() || !entries->is_array()) return false;
    const std::string command = relayCommand();
    for (const auto& entry : *entries) {
        if (!entry.is_object()) return false;
        const auto found = entry.find("command");
        if (found != entry.end() && found->is_string() && found->get_ref<const std::string&>() == command) return true;
    }
    return false;
}

bool EditorEventRelayInstaller::isConfigured() const {
    if (!isExecutableFile(m_support / "EditorEventRelay")) return false;
    const auto read = readConfiguration();
    if (!read.configuration) return false;
    const auto hooks = read.configuration->document.find("hooks");
    if (hooks == read.configuration->document.end() || !hooks->is_object()) return false;
    const auto control = readIfPresent(m_support / "control.json", kMaximumControlBytes);
    if (!control) return false;
    const auto parsed = support::parseBoundedJson<nlohmann::json>(*control);
    if (!parsed.is_object()) return false;
    const auto enabled = parsed.find("enabled");
    if (enabled == parsed.end() || !enabled->is_boolean() || !enabled->get<bool>()) return false;
    for (const char* event : kCursorRelayEvents) {
        if (!hasRelayCommand(event, *hooks)) return false;
    }
    return true;
}

std::optional<Error> EditorEventRelayInstaller::unreadableConfiguration() const {
    if (!isExecutableFile(m_support / "EditorEventRelay")) return std::nullopt;
    auto read = readConfiguration();
    if (!read.error || (read.error->failure != Failure::json && read.error->failure != Failure::fileSystem))
        return std::nullopt;
    return std::move(read.error);
}

std::optional<Error> EditorEventRelayInstaller::setEnabled(bool enabled) const {
    return setEnabled(enabled, wallClockMilliseconds());
}

std::optional<Error> EditorEventRelayInstaller::setEnabled(bool enabled, double nowMilliseconds) const {
    auto read = readConfiguration();
    if (!read.configuration) return read.error;
    auto& [originalBytes, document] = *read.configuration;
    nlohmann::json hooks = document.contains("hooks") ? document["hooks"] : nlohmann::json::object();

    if (enabled && !isExecutableFile(m_helper)) return ownError(Failure::missingHelper);

    const std::string command = relayCommand();
    // Cursor runs the command as written: one with its bytes replaced would run nothing of ours.
    if (enabled && !support::isValidUtf8(command)) {
        const auto fault = UsersFileFault::pathNotUtf8(m_configuration, m_support / "EditorEventRelay");
        return Error{Failure::fileSystem, fault.what(), fault.code()};
    }
    const auto before = fileBeforeConnection(m_support / kBackupFileName);
    // An event list the user had before we connected stays, even when it is empty again.
    const auto hadEvent = [&](const char* event) {
        if (!before) return false;
        const auto earlier = before->document.find("hooks");
        return earlier != before->document.end() && earlier->is_object() && earlier->contains(event);
    };
    bool removedOwn = false;
    for (const char* event : kCursorRelayEvents) {
        nlohmann::json kept = nlohmann::json::array();
        if (const auto entries = hooks.find(event); entries != hooks.end()) {
            for (const auto& entry : *entries) {
                const auto own = entry.find("command");
                const bool isOwn = own != entry.end() && own->is_string() && own->get_ref<const std::string&>() == command;
                if (isOwn) removedOwn = true;
                else kept.push_back(entry);
            }
        }
        if (enabled) {
            kept.push_back({{"command", command}, {"timeout", kHookTimeoutSeconds}});
            hooks[event] = std::move(kept);
        } else if (kept.empty() && !hadEvent(event)) {
            hooks.erase(event);
        } else {
            hooks[event] = std::move(kept);
        }
    }
    if (enabled) {
        document["version"] = 1;
        document["hooks"] = std::move(hooks);
    } else if (removedOwn || !originalBytes) {
        // Disconnecting takes out what connecting added: an emptied "hooks" and the "version" go
        // too when the file as first found (its backup) had none.
        const bool keepHooks = !hooks.empty() || !before || before->document.contains("hooks");
        if (keepHooks) document["hooks"] = std::move(hooks);
        else document.erase("hooks");
        if (!before || before->document.contains("version")) document["version"] = 1;
        else document.erase("version");
    }
    // Nothing else changed since the first connection: the file comes back as it was found, byte
    // for byte, or goes again when there was none.
    const bool asFound = !enabled && (removedOwn || !originalBytes) && before && document == before->document;
    // No file and no sign that a connection ever wrote one (a connect that stopped before it
    // saved the file as found): a removal has nothing to take out and creates nothing.
    const bool nothingEverWritten = !enabled && !originalBytes && !before;
    const std::optional<std::string> serialised =
        asFound || nothingEverWritten
            ? (asFound ? before->bytes : std::nullopt)
            : std::optional<std::string>(originalBytes ? editedJsonText(*originalBytes, document) : document.dump(2) + "\n");
    // A file grown past what is read back could never be disconnected again.
    if (serialised && serialised->size() > kMaximumConfigurationBytes) return fileError(Access::write, m_configuration, EFBIG);

    if (!support::ensurePrivateDirectory(m_support)) return fileError(Access::write, m_support, errno ? errno : EACCES);
    if (auto error = writeControl(m_support, {{"enabled", false}})) return error;

    if (enabled) {
        const auto program = readIfPresent(m_helper, std::uintmax_t{256} << 20);
        if (!program) return ownError(Failure::missingHelper);
        if (auto error = writeAtomically(m_support / "EditorEventRelay", *program, 0700)) return error;
    }

    std::error_code ignored;
    fs::create_directories(m_configuration.parent_path(), ignored);
    if (m_beforeFinalCheck) m_beforeFinalCheck();
    const auto current = readIfPresent(m_configuration, kMaximumConfigurationBytes);
    if (current != originalBytes) return ownError(Failure::changedConfiguration);

    // An empty backup stands for "there was no file" (a hook file is never empty).
    const auto backup = m_support / kBackupFileName;
    struct stat existing {};
    if (enabled && ::lstat(backup.c_str(), &existing) != 0) {
        if (errno != ENOENT) return fileError(Access::examine, backup, errno);
        if (auto error = writeNew(backup, originalBytes.value_or(""))) return error;
    }
    if (serialised) {
        if (auto error = writeAtomically(m_configuration, *serialised, modeToKeep(m_configuration, 0644))) return error;
    } else if (::unlink(m_configuration.c_str()) != 0 && errno != ENOENT) {
        return fileError(Access::write, m_configuration, errno);
    }
    if (auto error = writeControl(m_support, {{"enabled", enabled}, {"since", nowMilliseconds}})) return error;

    if (!enabled) {
        // The backup goes aside too: the next connection saves the file as it is then.
        try {
            moveItemsAside({m_support / "events", backup}, m_support / "Backups");
        } catch (const fs::filesystem_error& error) {
            return Error{Failure::fileSystem, UsersFileFault(Access::write, error.path1(), error.code()).what(), error.code()};
        }
    }
    return std::nullopt;
}

}  // namespace quorvin::connections
