#pragma once
// Listing of the flat event folders that the activity readers scan.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::activity {

struct FolderEntry {
    std::string name;
    unsigned char type = 0;  // dirent d_type; DT_UNKNOWN when the file system does not say
};

// The entries of a folder except "." and "..", hidden ones only when asked, in the order the file
// system returns them; nullopt when the folder cannot be opened or read.
std::optional<std::vector<FolderEntry>> listFolder(const std::string& directory, bool includeHidden);

// The name without `extension` (".json") when it ends in exactly that and has something before it.
std::optional<std::string_view> stemWithExtension(std::string_view name, std::string_view extension);

}  // namespace quorvin::activity
