#pragma once
// Where a test or benchmark program's build tree, its staged install and the source checkout are.
// They are found from the program's own location: the build tells it only paths relative to that
// (quorvin_program_folder() in cmake/QuorvinTargets.cmake), so no compiled object holds an absolute
// path and a clone at another path takes every object from the compiler cache.
#include <filesystem>
#include <string_view>

#if !defined(QUORVIN_BUILD_FROM_PROGRAM) || !defined(QUORVIN_SOURCE_FROM_BUILD)
#error "place this program with quorvin_program_folder() so it knows where its build tree is"
#endif

namespace quorvin::testing {

namespace build_tree_detail {
inline std::filesystem::path folder(const std::filesystem::path& from, const char* relative) {
    const auto normal = (from / relative).lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
}
}  // namespace build_tree_detail

inline const std::filesystem::path& buildRoot() {
    static const std::filesystem::path root = build_tree_detail::folder(
        std::filesystem::read_symlink("/proc/self/exe").parent_path(), QUORVIN_BUILD_FROM_PROGRAM);
    return root;
}

inline std::filesystem::path sourceRoot() {
    return build_tree_detail::folder(buildRoot(), QUORVIN_SOURCE_FROM_BUILD);
}

// The installed layout the build stages: bin/Quorvin, libexec/quorvin/<helper>, share/quorvin/...
inline std::filesystem::path stageRoot() {
    return buildRoot() / "stage";
}

// A program of this build, named by its path in the build tree (quorvin_program_path()).
inline std::filesystem::path builtProgram(std::string_view inBuildTree) {
    return buildRoot() / inBuildTree;
}

}  // namespace quorvin::testing
