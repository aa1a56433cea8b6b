/*
 * Pins how launcher files are located and read. Raw Exec values go through execProgram,
 * environment values through applicationFolders, and a text with two groups through
 * desktopEntryGroup. Folder lists are compared whole, so their order counts too.
 */
#include "app/support/DesktopEntry.h"

#include <gtest/gtest.h>

namespace quorvin::support {
namespace {

TEST(DesktopEntry, execProgramUndoesEscapesQuotingAndFieldCodes) {
    struct Case {
        const char* exec;  // as written in the file
        std::optional<std::string> program;
    };
    // A quoted value has two layers of escapes: four backslashes shrink to two, then to one. There
    // is no program when the closing quote is missing, when text is glued to it, or when a field
    // code other than the doubled percent sign stands inside the path.
    const Case cases[] = {
        {"/usr/share/cursor/cursor %F", "/usr/share/cursor/cursor"},
        {"  cursor\t--new-window %F", "cursor"},
        {R"("/opt/My Apps/Cursor.AppImage" --no-sandbox %U)", "/opt/My Apps/Cursor.AppImage"},
        {R"("/opt/a \\"b\\" \\$c \\`d\\`/run")", R"(/opt/a "b" $c `d`/run)"},  // the unambiguous form
        {R"("/opt/a \"b\"/run")", R"(/opt/a "b"/run)"},                            // the common single backslash
        {R"("/opt/back\\\\slash/run")", R"(/opt/back\slash/run)"},
        {R"("/opt/100%%/run" %u)", "/opt/100%/run"},
        {"%U", std::nullopt},
        {"/opt/%c/run", std::nullopt},
        {R"("/opt/unclosed --flag)", std::nullopt},
        {R"("/opt/glued"on)", std::nullopt},
        {R"("")", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(execProgram(c.exec), c.program) << c.exec;
}

TEST(DesktopEntry, applicationFoldersFollowTheDataFoldersAndTheirDefaults) {
    using Folders = std::vector<std::string>;
    EXPECT_EQ(applicationFolders("/home/u", std::nullopt, std::nullopt),
              (Folders{"/home/u/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}));
    // A relative data home and an empty folder list both count as unset, so the defaults return.
    EXPECT_EQ(applicationFolders("/home/u", "relative", ""),
              (Folders{"/home/u/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}));
    // Empty and relative entries are skipped one by one; the defaults stay out because one usable
    // entry remains.
    EXPECT_EQ(applicationFolders("/home/u", "/data", ":relative::/var/lib/flatpak/exports/share:"),
              (Folders{"/data/applications", "/var/lib/flatpak/exports/share/applications"}));
    EXPECT_EQ(applicationFolders("", std::nullopt, "/usr/share"), (Folders{"/usr/share/applications"}));
}

TEST(DesktopEntry, groupHoldsOnlyTheMainGroupsKeys) {
    // The second Exec replaces the first, and blanks and the carriage return are trimmed.
    // StartupWMClass stands in a later group, so it reads as empty.
    const auto group = desktopEntryGroup(
        "# comment\n[Desktop Entry]\r\n Exec = cursor %F \nHidden=true\nExec=code\n"
        "[Desktop Action new]\nExec=other\nStartupWMClass=Cursor\n");
    EXPECT_EQ(group.value("Exec"), "code");
    EXPECT_EQ(group.value("Hidden"), "true");
    EXPECT_EQ(group.value("StartupWMClass"), "");
}

}  // namespace
}  // namespace quorvin::support
