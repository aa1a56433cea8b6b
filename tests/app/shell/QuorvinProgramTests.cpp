// The staged Quorvin program in a private session: its own D-Bus daemon (standing in for both the
// session and the system bus), a temporary home, Qt's offscreen platform. One copy per session, and
// a stop signal ends it through its orderly teardown. Odd files and peers that break their
// interfaces end neither the start nor the program.
#include "tests/common/BuildTree.h"
#include "tests/common/FakeDesktopPortal.h"
#include "tests/common/FileInspection.h"
#include "tests/common/PrivateSessionBus.h"
#include "tests/common/TemporaryHome.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

namespace quorvin::testing {
namespace {

const QString kProgram = QString::fromStdString((quorvin::testing::stageRoot() / "bin/Quorvin").string());

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "quorvin_program_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

bool eventually(const std::function<bool()>& condition, int milliseconds = 15000) {
    for (int waited = 0; waited < milliseconds; waited += 50) {
        if (condition()) return true;
        QThread::msleep(50);
    }
    return condition();
}

class QuorvinProgram : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        ASSERT_FALSE(m_bus.address().empty()) << "dbus-daemon did not start";
        const auto address = QString::fromStdString(m_bus.address());
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert("HOME", QString::fromStdString(m_home.path()));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            m_environment.remove(name);
        m_environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
        m_environment.insert("DBUS_SYSTEM_BUS_ADDRESS", address);
        m_environment.insert("QT_QPA_PLATFORM", "offscreen");
        m_probe = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "probe"));
    }
    void TearDown() override {
        m_probe.reset();
        QDBusConnection::disconnectFromBus("probe");
    }

    std::unique_ptr<QProcess> start() {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_environment);
        process->start(kProgram, {});
        return process;
    }
    bool ownsTheApplicationID() { return m_probe->interface()->isServiceRegistered("com.quorvin.app"); }

    TemporaryHome m_home;
    PrivateSessionBus m_bus;
    QProcessEnvironment m_environment;
    std::unique_ptr<QDBusConnection> m_probe;
};

TEST_F(QuorvinProgram, aSecondStartHandsOverToTheRunningCopyAndAStopSignalEndsItInOrder) {
    auto first = start();
    ASSERT_TRUE(first->waitForStarted(5000));
    ASSERT_TRUE(eventually([&] { return ownsTheApplicationID(); })) << first->readAllStandardError().toStdString();

    auto second = start();
    ASSERT_TRUE(second->waitForFinished(15000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_TRUE(ownsTheApplicationID());

    first->terminate();  // SIGTERM
    ASSERT_TRUE(first->waitForFinished(15000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    const auto log = first->readAllStandardError();
    EXPECT_TRUE(log.contains("stop signal 15")) << log.toStdString();
    EXPECT_TRUE(log.contains("terminated")) << log.toStdString();
    EXPECT_TRUE(eventually([&] { return !ownsTheApplicationID(); }));
}

TEST_F(QuorvinProgram, hangUpAndInterruptAlsoRunTheTeardown) {
    for (const int number : {SIGHUP, SIGINT}) {
        auto program = start();
        ASSERT_TRUE(program->waitForStarted(5000));
        ASSERT_TRUE(eventually([&] { return ownsTheApplicationID(); }));
        ::kill(static_cast<pid_t>(program->processId()), number);
        ASSERT_TRUE(program->waitForFinished(15000));
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit) << number;
        EXPECT_TRUE(program->readAllStandardError().contains("terminated")) << number;
        ASSERT_TRUE(eventually([&] { return !ownsTheApplicationID(); }));
    }
}

// ---- What lies outside the program -------------------------------------------------------------

namespace fs = std::filesystem;

// The program's own folders; everything else in the home belongs to the user or to other tools
// (the folders that hold ours, such as ~/.config, may come to be).
constexpr std::string_view kOwnFolders[] = {".config/com.quorvin.app/", ".local/share/Velmoraine/",
                                            ".cache/com.quorvin.app/", ".cache/quorvin/"};

std::map<std::string, std::string> othersFiles(const fs::path& home) {
    auto files = snapshot(home);
    std::erase_if(files, [](const auto& item) {
        return std::ranges::any_of(kOwnFolders, [&](std::string_view own) {
            return item.first.starts_with(own) || (item.first.ends_with('/') && own.starts_with(item.first));
        });
    });
    return files;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

const std::string kLegacyPreferences = ".config/com.velmoraine.Velmoraine/preferences.json";
const std::string kOwnPreferences = ".config/com.quorvin.app/preferences.json";
constexpr std::size_t kMillionLevels = 1'000'000;

std::string millionDeepPreferences() {
    return R"({"x":)" + std::string(kMillionLevels, '[') + std::string(kMillionLevels, ']') + "}";
}

struct OutsideFault {
    const char* name;
    void (*plant)(const fs::path& home);
    bool portalAnswersTexts = false;                 // the settings portal answers a{sa{ss}}
    void (*afterwards)(const fs::path& home) = nullptr;  // what else must hold once it ran
    friend void PrintTo(const OutsideFault& row, std::ostream* out) { *out << row.name; }
};

class OutsideFaults : public QuorvinProgram, public ::testing::WithParamInterface<OutsideFault> {};

// Each row ended the program at every start (or seconds after it, in the background desktop check)
// with an abort or a crash. The program must keep running long enough for that check to have run,
// leave every file of others as it was, and end in order when asked.
TEST_P(OutsideFaults, endNeitherTheStartNorTheProgram) {
    const auto& row = GetParam();
    row.plant(m_home.path());
    std::optional<FakeDesktopPortal> portal;
    if (row.portalAnswersTexts) {
        portal.emplace(QString::fromStdString(m_bus.address()));
        portal->store(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1u);
        portal->answerWithTexts(true);
        ASSERT_TRUE(portal->serve());
    }
    const auto before = othersFiles(m_home.path());

    auto program = start();
    ASSERT_TRUE(program->waitForStarted(5000));
    const auto ended = [&] {
        return "exit status " + std::to_string(program->exitStatus()) + ", code " + std::to_string(program->exitCode()) +
               ", log:\n" + program->readAllStandardError().right(2000).toStdString();
    };
    // Waiting on the process is what notices that it ended: this thread runs no event loop.
    ASSERT_TRUE(eventually([&] { return ownsTheApplicationID() || program->waitForFinished(50); }));
    ASSERT_EQ(program->state(), QProcess::Running) << ended();
    // The desktop check runs in the background right after the start.
    program->waitForFinished(10000);
    ASSERT_EQ(program->state(), QProcess::Running) << ended();

    program->terminate();
    ASSERT_TRUE(program->waitForFinished(15000));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit) << ended();
    EXPECT_EQ(program->exitCode(), 0) << ended();
    EXPECT_EQ(othersFiles(m_home.path()), before);
    if (row.afterwards) row.afterwards(m_home.path());
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutsideFaults,
    ::testing::Values(
        // The migration cannot look at the earlier installation's settings, so it waits.
        OutsideFault{"aLegacyPreferencesLinkToItself",
                     [](const fs::path& home) {
                         fs::create_directories((home / kLegacyPreferences).parent_path());
                         fs::create_symlink("preferences.json", home / kLegacyPreferences);
                     },
                     false,
                     [](const fs::path& home) {
                         const auto own = nlohmann::json::parse(readText(home / kOwnPreferences), nullptr, false);
                         EXPECT_FALSE(own.contains("quorvinLegacyPreferencesMigrationVersion"));
                     }},
        // Our own file nested too deeply is taken for one that does not parse: kept aside whole,
        // and a fresh one written in its place.
        OutsideFault{"aMillionDeepValueInOurOwnPreferences",
                     [](const fs::path& home) { writeFile(home / kOwnPreferences, millionDeepPreferences()); },
                     false,
                     [](const fs::path& home) {
                         EXPECT_TRUE(readText(home / (kOwnPreferences + ".unreadable")) == millionDeepPreferences());
                         const auto own = nlohmann::json::parse(readText(home / kOwnPreferences), nullptr, false);
                         ASSERT_TRUE(own.is_object());
                         EXPECT_FALSE(own.contains("x"));
                         EXPECT_EQ(own.value("quorvinLegacyPreferencesMigrationVersion", 0), 1);
                     }},
        OutsideFault{"aHalfMillionLetterCatalogueName",
                     [](const fs::path& home) {
                         writeFile(home / ".agents/plugins/marketplace.json",
                                   nlohmann::json{{"name", std::string(500'000, 'a')}, {"plugins", nlohmann::json::array()}}
                                       .dump());
                     }},
        OutsideFault{"aSettingsPortalAnsweringTexts", [](const fs::path&) {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvin::testing
