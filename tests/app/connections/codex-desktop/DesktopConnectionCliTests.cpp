// The install and removal of the desktop connection against the real Codex command-line tool
// (npm @openai/codex) with a private CODEX_HOME: the client adds the plugin from our catalogue,
// and the removal has the client list and remove it before the local files move aside.
#include "app/connections/codex-desktop/ClientPluginCommandRunner.h"
#include "tests/app/connections/codex-desktop/DesktopPluginFixture.h"

#include <QCoreApplication>
#include <cstdlib>

namespace quorvin::testing {
namespace {

struct Outcome {
    std::exception_ptr error;
};

QCoro::Task<Outcome> capture(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        co_return Outcome{std::current_exception()};
    }
    co_return Outcome{};
}

class DesktopConnectionCliTest : public DesktopPluginFixture {
protected:
    DesktopConnectionCliTest() {
        ::setenv("CODEX_HOME", (home / ".codex").c_str(), 1);
        fs::create_directories(home / ".codex");
        // The user's own codex, found by the tool choice at "~/.local/bin/codex".
        for (const auto& folder : {std::string("/usr/local/bin"), std::string("/usr/bin")}) {
            if (fs::exists(folder + "/codex") && !fs::exists(home / ".local/bin/codex")) {
                fs::create_directories(home / ".local/bin");
                fs::create_symlink(fs::canonical(folder + "/codex"), home / ".local/bin/codex");
            }
        }
        runner.home = home.path();
        runner.systemCandidates = {};
    }
    ~DesktopConnectionCliTest() override { ::unsetenv("CODEX_HOME"); }

    std::string client(const std::vector<std::string>& arguments) {
        return QCoro::waitFor(runner.run(arguments, std::nullopt));
    }
    bool listed() {
        const auto list = nlohmann::json::parse(client({"plugin", "list", "--marketplace", "personal", "--json"}));
        for (const auto& entry : list["installed"]) {
            if (entry["pluginId"] == "velmoraine-desktop-connection@personal") return true;
        }
        return false;
    }

    int argc = 1;
    char name[8] = "tests";
    char* argv[1] = {name};
    QCoreApplication app{argc, argv};
    connections::ClientPluginCommandRunner runner;
};

TEST_F(DesktopConnectionCliTest, theClientAddsOurPluginAndTheRemovalTakesItOutEverywhere) {
    ASSERT_TRUE(fs::exists(home / ".local/bin/codex")) << "the Codex command-line tool must be installed";
    installer.install();
    EXPECT_FALSE(listed());
    client({"plugin", "add", "velmoraine-desktop-connection@personal"});
    ASSERT_TRUE(listed()) << "the client accepts the catalogue entry and the plugin folder the install wrote";

    const auto outcome = QCoro::waitFor(capture(installer.remove([this](std::vector<std::string> arguments) {
        return runner.run(std::move(arguments), std::nullopt);
    })));
    if (outcome.error) {
        try {
            std::rethrow_exception(outcome.error);
        } catch (const std::exception& error) {
            FAIL() << error.what();
        }
    }
    EXPECT_FALSE(listed());
    EXPECT_FALSE(fs::exists(catalogue())) << "the catalogue the install created goes again";
    EXPECT_FALSE(fs::exists(plugin()));
    EXPECT_TRUE(fs::exists(installer.controlFile()));
}

}  // namespace
}  // namespace quorvin::testing
