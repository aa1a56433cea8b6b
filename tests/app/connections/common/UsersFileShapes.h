#pragma once
// The shapes users' configuration files really have, and one drive of a connection over each: the
// file is prepared as the user has it, connected (and, by the shape, connected again as a restart
// does, or connected twice with an edit of the user's in between) and disconnected. Every shape
// holds the same promise: a connection that succeeds leaves a file the tool reads as connected, a
// refused one leaves the file as it was, and disconnecting gives it back as it was first found,
// byte for byte, link for link, owner for owner.
#include "tests/common/FileInspection.h"
#include "tests/common/OtherUser.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvin::testing {

// Writes the user's file as an editor would (its folder made first).
inline void writeUsersFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// What a later look at the file can tell: a link and where it points, then the file it names.
struct FileAsFound {
    bool isLink = false;
    std::filesystem::path linkTarget;
    bool exists = false;
    std::string bytes;
    uid_t owner = 0;
    mode_t mode = 0;
    friend bool operator==(const FileAsFound&, const FileAsFound&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const FileAsFound& file) {
    out << (file.isLink ? "link to " + file.linkTarget.string() + ", " : std::string());
    if (!file.exists) return out << "no file";
    return out << file.bytes.size() << " bytes, owner " << file.owner << ", mode " << std::oct << file.mode << std::dec
               << ", begins " << file.bytes.substr(0, 60);
}

inline FileAsFound fileAsFound(const std::filesystem::path& path) {
    FileAsFound found;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        found.isLink = true;
        found.linkTarget = std::filesystem::read_symlink(path);
    }
    if (::stat(path.c_str(), &info) == 0) {
        found.exists = true;
        if (S_ISREG(info.st_mode)) found.bytes = readText(path);
        found.owner = info.st_uid;
        found.mode = info.st_mode & 07777;
    }
    return found;
}

struct UsersFileShape {
    std::string name{};
    std::function<void(const std::filesystem::path& file)> prepare{};
    bool refused = false;           // connecting must fail and change nothing
    bool anotherOwner = false;      // the file belongs to root; the connection runs as nobody
    bool restart = false;           // connected a second time before disconnecting (the start-up repair)
    std::function<void(const std::filesystem::path& file)> betweenCycles{};  // a second cycle after this edit
};

// The user's file with one more member first (the file must be an object).
inline std::string withLeadingMember(const std::string& userFile, const std::string& member) {
    const auto open = userFile.find('{');
    return userFile.substr(0, open + 1) + member + ", " + userFile.substr(open + 1);
}

// The user's file padded to `size` bytes with a member of its own.
inline std::string paddedTo(const std::string& userFile, std::size_t size) {
    const std::string head = "\"padding\": \"";
    const std::string tail = "\"";
    return withLeadingMember(userFile, head + std::string(size - userFile.size() - head.size() - tail.size() - 2, 'x') + tail);
}

// `userFile` is a small document the tool accepts, without any entry of ours; `limit` the size above
// which the installer refuses to read the file.
inline std::vector<UsersFileShape> usersFileShapes(const std::string& userFile, std::size_t limit) {
    namespace fs = std::filesystem;
    const auto write = [](std::string text) { return [text](const fs::path& file) { writeUsersFile(file, text); }; };
    const std::string deep =
        withLeadingMember(userFile, "\"deep\": " + std::string(30000, '[') + std::string(30000, ']'));
    return {
        {.name = "the user's own file", .prepare = write(userFile)},
        {.name = "byte-order mark", .prepare = write("\xEF\xBB\xBF" + userFile)},
        {.name = "deep nesting", .prepare = write(deep), .refused = true},
        {.name = "near the size limit", .prepare = write(paddedTo(userFile, limit - 100)), .refused = true},
        {.name = "dangling link",
         .prepare =
             [](const fs::path& file) {
                 fs::create_directories(file.parent_path());
                 fs::create_directories(file.parent_path().parent_path() / "dotfiles");
                 fs::create_symlink("../dotfiles/" + file.filename().string(), file);
             }},
        {.name = "another owner",
         .prepare =
             [userFile](const fs::path& file) {
                 writeUsersFile(file, userFile);
                 fs::permissions(file, fs::perms(0644), fs::perm_options::replace);
             },
         .refused = true,
         .anotherOwner = true},
        {.name = "absent", .prepare = [](const fs::path&) {}},
        {.name = "connect, restart, disconnect", .prepare = write(userFile), .restart = true},
        {.name = "absent, connect, restart, disconnect", .prepare = [](const fs::path&) {}, .restart = true},
        {.name = "two cycles",
         .prepare = write(userFile),
         .betweenCycles =
             [](const fs::path& file) {
                 // The user takes out a member between the cycles; it must not come back.
                 auto document = nlohmann::json::parse(readText(file));
                 document.erase(document.begin());
                 writeUsersFile(file, document.dump(1) + "\n");
             }},
    };
}

// One installer as the table drives it. `connect` and `disconnect` throw on a reported failure.
struct ConnectionUnderTest {
    std::function<void()> connect;
    std::function<void()> disconnect;
    std::function<bool()> isConnected;
};

inline bool succeeds(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Gives `home` (everything in it) to nobody, so the connection can run as nobody on a file that
// stays root's.
inline void handOverToAnotherUser(const std::filesystem::path& home) {
    constexpr uid_t kNobody = 65534;
    ::lchown(home.c_str(), kNobody, kNobody);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
        ::lchown(entry.path().c_str(), kNobody, kNobody);
}

inline void checkUsersFileShape(const UsersFileShape& shape, const std::filesystem::path& home,
                                const std::filesystem::path& file, const ConnectionUnderTest& connection) {
    SCOPED_TRACE(shape.name);
    shape.prepare(file);
    if (shape.anotherOwner) {
        if (!canRunAsAnotherUser()) return;
        handOverToAnotherUser(home);
        ASSERT_EQ(::lchown(file.c_str(), 0, 0), 0);
    }
    auto found = fileAsFound(file);
    if (shape.refused) {
        const bool connected = shape.anotherOwner ? runAsAnotherUser([&] { return succeeds(connection.connect); })
                                                  : succeeds(connection.connect);
        EXPECT_FALSE(connected) << "the refusal is reported";
        EXPECT_EQ(fileAsFound(file), found);
        EXPECT_FALSE(connection.isConnected());
        return;
    }
    for (int cycle = 0; cycle < (shape.betweenCycles ? 2 : 1); ++cycle) {
        ASSERT_TRUE(succeeds(connection.connect)) << "cycle " << cycle;
        EXPECT_TRUE(connection.isConnected());
        EXPECT_FALSE(nlohmann::json::parse(readText(file), nullptr, false).is_discarded());
        if (shape.restart) {
            ASSERT_TRUE(succeeds(connection.connect));
        }
        ASSERT_TRUE(succeeds(connection.disconnect)) << "cycle " << cycle;
        EXPECT_FALSE(connection.isConnected());
        EXPECT_EQ(fileAsFound(file), found) << "cycle " << cycle;
        if (shape.betweenCycles && cycle == 0) {
            shape.betweenCycles(file);
            found = fileAsFound(file);
        }
    }
}

}  // namespace quorvin::testing
