#pragma once
// The records of a desktop plugin update plan: each plugin file's content as read and as it is to
// be, the plugin icon, and the catalogue and hooks bytes the plan saw (compared again before any
// write).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::connections {

struct SourceFile {
    std::string relativePath;             // relative to the plugin folder
    std::optional<std::string> original;  // nullopt when the file does not exist
    std::string replacement;
    unsigned permissions = 0600;
    bool executable = false;              // only "scripts/DesktopHook"

    // Absent, different, or an executable without the owner-execute bit.
    bool needsWrite() const;
    friend bool operator==(const SourceFile&, const SourceFile&) = default;
};

struct SourceIcon {
    std::optional<std::string> original;
    std::string replacement;
    friend bool operator==(const SourceIcon&, const SourceIcon&) = default;
};

struct SourceUpdate {
    std::vector<SourceFile> files;
    std::optional<SourceIcon> icon;
    std::string catalog;
    std::string hooks;
    bool repairRequired = false;

    bool hasChanges() const;
};

bool anyFileNeedsWrite(const std::vector<SourceFile>& files);

// Device and inode: whether the item at a location is still the one the update created.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

}  // namespace quorvin::connections
