#pragma once
// The application bundle on Linux. A bundle-relative path maps onto the installed prefix:
//   "Contents/Helpers/X"   → <prefix>/libexec/quorvin/X
//   "Contents/Resources/X" → <prefix>/share/quorvin/X
//   Info keys              → the top-level members of <prefix>/share/quorvin/Info.json
// The build tree stages the same layout under build/stage, so both run alike.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin::platform {

class Bundle {
public:
    explicit Bundle(std::filesystem::path prefix);

    // The bundle of the running program, found once from its own executable path.
    static const Bundle& main();

    // The prefix an executable belongs to: <prefix>/bin/X, <prefix>/libexec/quorvin/X, or a
    // program of the build tree (build/tests/X, build/bench/X) beside build/stage.
    static std::optional<std::filesystem::path> prefixForExecutable(const std::filesystem::path& executable);

    const std::filesystem::path& prefix() const { return m_prefix; }
    std::filesystem::path helpersDirectory() const;    // "Contents/Helpers"
    std::filesystem::path resourcesDirectory() const;  // "Contents/Resources"
    std::filesystem::path helperPath(std::string_view name) const;
    std::filesystem::path resourcePath(std::string_view relativePath) const;

    // Maps "Contents/Helpers/…" and "Contents/Resources/…"; nullopt for any other path.
    std::optional<std::filesystem::path> path(std::string_view bundleRelativePath) const;

    // One Info key, read from Info.json on each call; nullopt when the file, the key or (for
    // infoText) a text value is missing.
    std::optional<nlohmann::json> infoValue(const std::string& key) const;
    std::optional<std::string> infoText(const std::string& key) const;

private:
    std::filesystem::path m_prefix;
};

}  // namespace quorvin::platform
