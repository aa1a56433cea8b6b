#pragma once
// Another tool's configuration file as read before an edit, and the guarded rewrite: the file is
// written only when its bytes are still the ones that were read, atomically, with its mode and
// owner kept (another user's file is refused rather than taken over). A symbolic link is followed,
// also one whose target does not exist yet, so a settings file kept in a dotfiles folder stays there
// and the link stays a link. Every refusal is thrown as a UsersFileFault, a
// std::filesystem::filesystem_error whose what() names the file and the fault for the user.
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quorvin::connections {

class ToolConfigurationFile {
public:
    static constexpr std::size_t kMaximumBytes = 1 << 20;

    // Reads the file whole when it exists. Throws std::filesystem::filesystem_error when it cannot
    // be read, is not a regular file or is larger than kMaximumBytes.
    static ToolConfigurationFile read(const std::filesystem::path& path);

    bool exists() const { return m_exists; }
    const std::string& bytes() const { return m_bytes; }
    const std::filesystem::path& path() const { return m_path; }

    // Reads again: true when the file is still absent, or still present with the same bytes.
    bool unchangedOnDisk() const;

    // Writes `contents` atomically in place of the file, with the file's mode and owner (a file
    // that did not exist gets mode 0600). Throws std::filesystem::filesystem_error, also for a file
    // with several hard links (EMLINK): replacing it would silently split it from its other names;
    // for an owner that cannot be kept (EPERM); and for contents over kMaximumBytes (EFBIG), which
    // could not be read back to disconnect. Nothing is changed when it throws.
    void replace(std::string_view contents) const;

    // Deletes the file (a link's target; the link stays as it was found). For a file that did not
    // exist before the first connection, once nothing else is left in it.
    void erase() const;

    // Writes the bytes as read to `backup` unless something already exists there; the copy gets
    // the file's owner and its mode (or `mode` when given). A file that does not exist is backed up
    // as an empty file: no tool's JSON file is empty, so it stands for "there was none". Throws
    // std::filesystem::filesystem_error and then leaves no backup.
    void backUpOnce(const std::filesystem::path& backup, std::optional<mode_t> mode = std::nullopt) const;

private:
    std::filesystem::path m_path;
    bool m_exists = false;
    std::string m_bytes;
    mode_t m_mode = 0600;
    uid_t m_owner = 0;
    gid_t m_group = 0;
};

// The bytes of a backup made by backUpOnce: nullopt when the file did not exist before.
std::optional<std::string> bytesBeforeConnection(const std::string& backupBytes);

// True for a JSON array whose elements are all objects (the shape of hook lists in the tools' files).
bool isArrayOfObjects(const nlohmann::json& value);

// Helpers for the files Quorvin owns next to an installation; each throws
// std::filesystem::filesystem_error with the failing path.
std::string readOwnFile(const std::filesystem::path& path, std::size_t maximumBytes = ToolConfigurationFile::kMaximumBytes);
void writeOwnFile(const std::filesystem::path& path, std::string_view contents, mode_t mode);
// Creates the folder and its missing parents as the tools themselves would (with the mode the umask
// leaves); an existing folder, or a link to one, is fine. Throws a UsersFileFault (write) naming the
// first one that could not be made: EEXIST where a file of that name stands.
void createUsersFolders(const std::filesystem::path& path);
// The one rule for rewriting a file of the user's: atomically, with its owner kept (another user's
// file is refused, EPERM) and never for a file with several hard links (EMLINK), which replacing
// would silently split from its other names.
void writeUsersFile(const std::filesystem::path& path, std::string_view contents, mode_t mode);

}  // namespace quorvin::connections
