#pragma once
// An application bundle folder "<Name>.app" as the agent tools ship it: "Contents/Info.plist" (an
// XML property list) names the bundle identifier and the main executable in "Contents/MacOS".
#include <optional>
#include <string>

namespace quorvin::terminals {

struct ApplicationBundle {
    std::string path;
    std::optional<std::string> identifier;       // CFBundleIdentifier
    std::optional<std::string> executablePath;   // Contents/MacOS/<CFBundleExecutable>

    // nullopt when the folder or its Info.plist cannot be read as a bundle.
    static std::optional<ApplicationBundle> open(const std::string& path);
    // A regular file (links followed) that this user may execute.
    static bool isExecutableFile(const std::string& path);
};

}  // namespace quorvin::terminals
