#include "app/platform/PreferenceStore.h"
#include "app/support/FileOperationFaults.h"
#include "tests/common/FileInspection.h"
#include "tests/common/OtherUser.h"
#include "tests/common/TemporaryHome.h"

#include <QLoggingCategory>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fstream>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using quorvin::platform::PreferenceStore;
using quorvin::support::FileOperation;
using quorvin::support::setFileOperationFault;
using quorvin::testing::fileState;
using quorvin::testing::modeOf;
using quorvin::testing::readText;
using quorvin::testing::TemporaryHome;

namespace {

void writeRaw(const PreferenceStore& store, const std::string& text) {
    fs::create_directories(fs::path(store.filePath()).parent_path());
    std::ofstream(store.filePath()) << text;
}

}  // namespace

TEST(PreferenceStore, eachKindIsReadOnlyAsItself) {
    TemporaryHome home;
    PreferenceStore store("com.example.kinds");
    writeRaw(store, R"({"bool": false, "text": "false", "int": 3, "float": 2.5, "list": ["a"],
                        "map": {"k": 1}, "null": null, "huge": 18446744073709551615})");
    struct Case {
        std::string key;
        bool isBool, isNumber, isInteger, isText, isList, isMap;
    };
    const Case cases[] = {
        {"bool", true, false, false, false, false, false},
        {"text", false, false, false, true, false, false},
        {"int", false, true, true, false, false, false},
        {"float", false, true, false, false, false, false},
        {"list", false, false, false, false, true, false},
        {"map", false, false, false, false, false, true},
        {"null", false, false, false, false, false, false},
        {"missing", false, false, false, false, false, false},
        {"huge", false, true, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(store.boolValue(c.key).has_value(), c.isBool);
        EXPECT_EQ(store.numberValue(c.key).has_value(), c.isNumber);
        EXPECT_EQ(store.integerValue(c.key).has_value(), c.isInteger);
        EXPECT_EQ(store.textValue(c.key).has_value(), c.isText);
        EXPECT_EQ(store.listValue(c.key).has_value(), c.isList);
        EXPECT_EQ(store.mapValue(c.key).has_value(), c.isMap);
    }
    EXPECT_EQ(store.boolValue("bool"), false);
    EXPECT_EQ(store.textValue("text"), "false");
    EXPECT_EQ(store.integerValue("int"), 3);
    EXPECT_EQ(store.numberValue("float"), 2.5);
}

TEST(PreferenceStore, writesSurviveAnotherStoreAndKeepTheirKinds) {
    TemporaryHome home;
    PreferenceStore writer("com.example.app");
    ASSERT_TRUE(writer.setBool("enabled", true));
    ASSERT_TRUE(writer.setText("language", "en"));
    ASSERT_TRUE(writer.setInteger("count", 7));
    ASSERT_TRUE(writer.setNumber("volume", 0.25));
    ASSERT_TRUE(writer.setList("ids", nlohmann::json::array({"a", "b"})));
    ASSERT_TRUE(writer.setMap("bounds", nlohmann::json{{"w", 3}}));
    EXPECT_FALSE(writer.setList("ids", nlohmann::json("not a list")));
    EXPECT_FALSE(writer.setNumber("volume", std::nan("")));

    const PreferenceStore reader("com.example.app");
    EXPECT_EQ(reader.boolValue("enabled"), true);
    EXPECT_EQ(reader.textValue("language"), "en");
    EXPECT_EQ(reader.integerValue("count"), 7);
    EXPECT_EQ(reader.numberValue("volume"), 0.25);
    EXPECT_EQ(reader.listValue("ids"), nlohmann::json::array({"a", "b"}));
    EXPECT_EQ(reader.mapValue("bounds"), (nlohmann::json{{"w", 3}}));
    EXPECT_EQ(PreferenceStore("com.example.other").boolValue("enabled"), std::nullopt);

    ASSERT_TRUE(writer.setText("enabled", "true"));
    EXPECT_EQ(reader.boolValue("enabled"), std::nullopt);
    ASSERT_TRUE(writer.remove("enabled"));
    EXPECT_FALSE(reader.contains("enabled"));

    EXPECT_EQ(reader.filePath(), (home / ".config/com.example.app/preferences.json").string());
    EXPECT_EQ(modeOf(reader.filePath()), 0600u);
    EXPECT_EQ(modeOf(home / ".config/com.example.app"), 0700u);
}

// Each file that could not be read is kept for the user, the second beside the first.
TEST(PreferenceStore, everyUnreadableFileIsKeptAsideNotLost) {
    TemporaryHome home;
    PreferenceStore store("com.example.broken");
    const std::string first = store.filePath() + ".unreadable";
    const std::string second = store.filePath() + ".unreadable-2";
    writeRaw(store, "{ not json");
    EXPECT_EQ(store.textValue("anything"), std::nullopt);
    ASSERT_TRUE(store.setText("fresh", "value"));
    EXPECT_EQ(store.textValue("fresh"), "value");
    EXPECT_EQ(readText(first), "{ not json");

    writeRaw(store, "[\"a list this time\"]");
    EXPECT_EQ(store.textValue("fresh"), std::nullopt);
    ASSERT_TRUE(store.setText("again", "value"));
    EXPECT_EQ(store.allValues(), (nlohmann::json{{"again", "value"}}));
    EXPECT_EQ(readText(first), "{ not json");
    EXPECT_EQ(readText(second), "[\"a list this time\"]");
    EXPECT_FALSE(fs::exists(store.filePath() + ".unreadable-3"));

    // Nested a million levels (2 MB, well under the size limit): the JSON values' own copies and
    // dumps would recurse that deep, so it is taken for a file that does not parse.
    const std::size_t levels = 1'000'000;
    const std::string deep = R"({"x":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    writeRaw(store, deep);
    EXPECT_EQ(store.allValues(), nlohmann::json::object());
    ASSERT_TRUE(store.setText("third", "value"));
    EXPECT_EQ(store.allValues(), (nlohmann::json{{"third", "value"}}));
    EXPECT_EQ(readText(store.filePath() + ".unreadable-3"), deep);
}

namespace {

// The store's log lines while it lives.
class PreferencesLog {
public:
    PreferencesLog() : m_previous(qInstallMessageHandler(&PreferencesLog::collect)) { s_lines.clear(); }
    ~PreferencesLog() { qInstallMessageHandler(m_previous); }
    const std::vector<std::string>& lines() const { return s_lines; }

private:
    static void collect(QtMsgType, const QMessageLogContext& context, const QString& message) {
        if (context.category && std::string_view(context.category) == "com.velmoraine.app.Preferences")
            s_lines.push_back(message.toStdString());
    }
    static inline std::vector<std::string> s_lines;
    QtMessageHandler m_previous;
};

// What the store makes of a file it may not read: nothing, and every change refused.
bool readsNothingAndRefusesEveryChange(PreferenceStore& store) {
    return store.allValues() == nlohmann::json::object() && !store.textValue("language") &&
           !store.setText("language", "zh-Hans") && !store.remove("language") &&
           !store.replaceAll({{"fresh", true}});
}

}  // namespace

// A file the system will not let the program read (a disk error, or a file left root-owned by a
// sudo run), or a linked file that another user owns (a sudo run rewrote it through the link), still
// holds the user's settings: it is neither moved aside nor replaced, and neither is the link; every
// change is refused, and the log names the file and the reason, once for all the reads. When it can
// be read again (the owner mended), the settings are back, through the link.
TEST(PreferenceStore, aFileThatCannotBeReadIsLeftAsItIs) {
    struct Case {
        const char* name;
        int error;             // what the system answers each read of the file; 0 for nothing
        bool linkedToNobodys;  // the file is a link to one that another user (nobody) owns
    };
    for (const auto& [name, error, linkedToNobodys] :
         {Case{"permission", EACCES, false}, Case{"diskError", EIO, false},
          Case{"linkedToNobodys", 0, true}}) {
        SCOPED_TRACE(name);
        // Giving the file away needs root.
        if (linkedToNobodys && !quorvin::testing::canRunAsAnotherUser()) continue;
        TemporaryHome home;
        PreferenceStore store("com.example.unread");
        writeRaw(store, R"({"language": "en"})");
        fs::path file = store.filePath();
        std::string cause = std::generic_category().message(error);
        if (linkedToNobodys) {
            file = home / "dotfiles/preferences.json";
            ASSERT_TRUE(quorvin::testing::linkToAFileAnotherUserOwns(store.filePath(), file));
            cause = "owned by another user, uid 65534";
        }
        const auto before = fileState(file);
        const auto linkBefore = fileState(store.filePath());
        PreferencesLog log;
        setFileOperationFault([&store, error](FileOperation operation, const std::string& path) {
            return operation == FileOperation::read && path == store.filePath() ? error : 0;
        });
        EXPECT_TRUE(readsNothingAndRefusesEveryChange(store));
        setFileOperationFault({});

        EXPECT_EQ(fileState(file), before);
        EXPECT_EQ(fileState(store.filePath()), linkBefore);
        ASSERT_EQ(log.lines().size(), 4u);
        EXPECT_EQ(log.lines()[0],
                  "cannot read " + file.string() + " (" + cause +
                      "): running on the defaults, and no change is saved until it can be read");
        for (std::size_t line = 1; line < log.lines().size(); ++line)
            EXPECT_EQ(log.lines()[line], "change not saved: " + file.string() + " cannot be read (" + cause +
                                             "), and a file that cannot be read is never replaced");

        if (linkedToNobodys) {
            ASSERT_TRUE(quorvin::testing::giveBackToThisUser(file));
        }
        EXPECT_EQ(store.textValue("language"), "en");
        ASSERT_TRUE(store.setText("language", "zh-Hans"));
        EXPECT_EQ(PreferenceStore("com.example.unread").allValues(), (nlohmann::json{{"language", "zh-Hans"}}));
        EXPECT_EQ(fs::is_symlink(store.filePath()), linkedToNobodys);
    }
}

// The same with the system's own refusal: the user's folder, a preferences file left root-owned.
TEST(PreferenceStore, aFileLeftRootOwnedIsLeftAsItIs) {
    if (!quorvin::testing::canRunAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
    TemporaryHome home;
    PreferenceStore store("com.example.sudo");
    writeRaw(store, R"({"language": "en"})");
    fs::permissions(store.filePath(), fs::perms(0600));
    constexpr uid_t kNobody = 65534;
    for (const auto& folder : {home.path(), home / ".config", home / ".config/com.example.sudo"})
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0) << folder;
    const auto before = fileState(store.filePath());
    ASSERT_EQ(before.owner, 0u);

    EXPECT_TRUE(quorvin::testing::runAsAnotherUser([&store] { return readsNothingAndRefusesEveryChange(store); }));
    EXPECT_EQ(fileState(store.filePath()), before);
}

namespace {

struct LinkCase {
    const char* name;
    bool relative;        // the link names its target relative to its own folder
    bool targetExists;    // else the dotfiles folder does not have the file yet
};

class LinkedPreferences : public ::testing::TestWithParam<LinkCase> {};

bool isLink(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

// A dotfile manager keeps the file as a link into its own folder: the settings are read through the
// link, and a change is written into the file it leads to, which keeps its mode; the link stays.
TEST_P(LinkedPreferences, areReadAndWrittenThroughTheLink) {
    const auto& [name, relative, targetExists] = GetParam();
    TemporaryHome home;
    PreferenceStore store("com.example.linked");
    const fs::path link = store.filePath();
    const fs::path target = home / "dotfiles/quorvin/preferences.json";
    fs::create_directories(target.parent_path());
    fs::create_directories(link.parent_path());
    if (targetExists) {
        std::ofstream(target) << R"({"language": "en"})";
        fs::permissions(target, fs::perms(0640));
    }
    const fs::path written = relative ? fs::relative(target, link.parent_path()) : target;
    fs::create_symlink(written, link);

    EXPECT_EQ(store.textValue("language"), targetExists ? std::optional<std::string>("en") : std::nullopt);
    ASSERT_TRUE(store.setBool("preventSleep", false));

    ASSERT_TRUE(isLink(link));
    EXPECT_EQ(fs::read_symlink(link), written);
    const auto stored = nlohmann::json::parse(readText(target));
    EXPECT_EQ(stored["preventSleep"], false);
    EXPECT_EQ(stored.contains("language"), targetExists);
    EXPECT_EQ(modeOf(target), targetExists ? 0640u : 0600u);
    EXPECT_EQ(PreferenceStore("com.example.linked").boolValue("preventSleep"), false);
    // Nothing was set aside and nothing left behind, next to the link or the file.
    for (const auto& folder : {link.parent_path(), target.parent_path()})
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << folder;
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedPreferences,
                         ::testing::Values(LinkCase{"absolute", false, true}, LinkCase{"relative", true, true},
                                           LinkCase{"toAFileNotYetThere", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A link to what is not a regular file (here a folder) is not followed: it reads as empty, and the
// first change keeps the link aside and starts a file of its own; what it led to is untouched.
TEST(PreferenceStore, aLinkToSomethingElseIsKeptAsideLikeAnUnreadableFile) {
    TemporaryHome home;
    PreferenceStore store("com.example.odd");
    const fs::path folder = home / "somewhere";
    fs::create_directories(folder);
    std::ofstream(folder / "preferences.json") << R"({"language": "en"})";
    fs::create_directories(fs::path(store.filePath()).parent_path());
    fs::create_symlink(folder, store.filePath());

    EXPECT_EQ(store.allValues(), nlohmann::json::object());
    ASSERT_TRUE(store.setText("language", "zh-Hans"));
    EXPECT_FALSE(isLink(store.filePath()));
    EXPECT_EQ(store.textValue("language"), "zh-Hans");
    ASSERT_TRUE(isLink(store.filePath() + ".unreadable"));
    EXPECT_EQ(fs::read_symlink(store.filePath() + ".unreadable"), folder);
    EXPECT_EQ(readText(folder / "preferences.json"), R"({"language": "en"})");
}
