/*
 * Works out which installation the running program belongs to from the location of its executable,
 * then derives every other location from that single prefix. main() keeps the result for the whole
 * process, and the path methods only join names onto it without checking that anything exists
 * there. Metadata takes one route: infoText() goes through infoValue(), which turns an unreadable
 * or unsuitable file into nullopt.
 */
#include "app/platform/Bundle.h"

#include "app/support/BoundedRead.h"
#include "app/support/JsonNesting.h"

#include <system_error>

namespace quorvin::platform {
namespace {

constexpr std::string_view kHelpersPrefix = "Contents/Helpers/";
constexpr std::string_view kResourcesPrefix = "Contents/Resources/";
constexpr std::size_t kLargestInfoFile = 256 * 1024;

// A failed read gives an empty path, which prefixForExecutable() answers with nullopt.
std::filesystem::path runningExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace

Bundle::Bundle(std::filesystem::path prefix) : m_prefix(std::move(prefix)) {}

const Bundle& Bundle::main() {
    static const Bundle bundle = [] {
        const auto executable = runningExecutable();
        if (auto prefix = prefixForExecutable(executable)) return Bundle(*prefix);
        // A program started from elsewhere: look beside it, which finds nothing rather than
        // something unrelated.
        return Bundle(executable.parent_path());
    }();
    return bundle;
}

std::optional<std::filesystem::path> Bundle::prefixForExecutable(const std::filesystem::path& executable) {
    const auto folder = executable.parent_path();
    if (folder.empty()) return std::nullopt;
    // The two installed layouts are told by folder names alone: /usr/bin/X gives /usr, and
    // /usr/libexec/quorvin/X goes two levels further up from its folder to the same /usr.
    if (folder.filename() == "bin") return folder.parent_path();
    if (folder.filename() == "quorvin" && folder.parent_path().filename() == "libexec")
        return folder.parent_path().parent_path();
    // For build/tests/X this tries build/stage, and accepts it only if share/quorvin is a
    // directory there. With the error code, a failed lookup counts as "no" instead of throwing.
    std::error_code error;
    const auto staged = folder.parent_path() / "stage";
    if (std::filesystem::is_directory(staged / "share" / "quorvin", error)) return staged;
    return std::nullopt;
}

std::filesystem::path Bundle::helpersDirectory() const {
    return m_prefix / "libexec" / "quorvin";
}

std::filesystem::path Bundle::resourcesDirectory() const {
    return m_prefix / "share" / "quorvin";
}

std::filesystem::path Bundle::helperPath(std::string_view name) const {
    return helpersDirectory() / name;
}

std::filesystem::path Bundle::resourcePath(std::string_view relativePath) const {
    return resourcesDirectory() / relativePath;
}

std::optional<std::filesystem::path> Bundle::path(std::string_view bundleRelativePath) const {
    // The prefix includes its closing slash, so "Contents/HelpersX" does not match; 17 characters
    // are cut from "Contents/Helpers/X", leaving "X".
    if (bundleRelativePath.starts_with(kHelpersPrefix))
        return helperPath(bundleRelativePath.substr(kHelpersPrefix.size()));
    if (bundleRelativePath.starts_with(kResourcesPrefix))
        return resourcePath(bundleRelativePath.substr(kResourcesPrefix.size()));
    return std::nullopt;
}

std::optional<nlohmann::json> Bundle::infoValue(const std::string& key) const {
    const auto read = support::readFileBounded(resourcePath("Info.json").string(),
                                               {.maximumBytes = kLargestInfoFile, .refuseSymlink = false});
    if (!read) return std::nullopt;
    const auto info = support::parseBoundedJson<nlohmann::json>(*read.contents);
    // Only an object has keys, so a top-level array or plain value ends like a missing key.
    if (!info.is_object()) return std::nullopt;
    const auto found = info.find(key);
    if (found == info.end()) return std::nullopt;
    return *found;
}

std::optional<std::string> Bundle::infoText(const std::string& key) const {
    const auto value = infoValue(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace quorvin::platform
