#pragma once
// A fixture home for the desktop plugin: a temporary home (XDG folders inside it), the plugin
// sources copied from the repository and a small stand-in hook program, and file helpers.
#include "app/connections/codex-desktop/DesktopPluginInstaller.h"
#include "tests/common/BuildTree.h"
#include "tests/common/FileInspection.h"
#include "tests/common/TemporaryHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>

namespace quorvin::testing {

namespace fs = std::filesystem;

inline void writeText(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0600)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path, mode);
}

class DesktopPluginFixture : public ::testing::Test {
protected:
    DesktopPluginFixture()
        : resources(home / "bundle/DesktopPlugin"),
          helper(home / "bundle/Helpers/DesktopHook"),
          installer(home.path(), resources, helper) {
        fs::create_directories(resources);
        fs::copy(quorvin::testing::sourceRoot() / "resources/DesktopPlugin", resources,
                 fs::copy_options::recursive);
        writeText(helper, kProgram, fs::perms(0755));
    }

    fs::path plugin() const { return installer.pluginDirectory(); }
    fs::path catalogue() const { return installer.catalogueFile(); }
    nlohmann::json catalogueJson() const { return nlohmann::json::parse(readText(catalogue())); }

    // The refusal text of a call, or "" when it did not refuse.
    template <typename Call>
    static std::string refusal(Call&& call) {
        try {
            call();
        } catch (const connections::DesktopPluginInstaller::SetupError& error) {
            return error.message();
        }
        return "";
    }

    static inline const std::string kProgram = "#!/bin/sh\nexit 0\n";
    TemporaryHome home;
    fs::path resources;
    fs::path helper;
    connections::DesktopPluginInstaller installer;
};

}  // namespace quorvin::testing
