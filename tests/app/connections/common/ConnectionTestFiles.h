#pragma once
// Small file helpers shared by the connection tests; the looks at files are every test's.
#include "tests/common/FileInspection.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace quorvin::testing {

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace quorvin::testing
