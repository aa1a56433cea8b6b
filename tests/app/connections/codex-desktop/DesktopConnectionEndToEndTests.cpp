// The desktop connection end to end on a fixture home: the install from the staged application
// bundle, the installed hook command run by a shell as the client runs it, and the event file the
// desktop journal reads back.
#include "app/activity/DesktopExperimentJournal.h"
#include "app/platform/Bundle.h"
#include "tests/app/connections/codex-desktop/DesktopPluginFixture.h"
#include "tests/common/BuildTree.h"

#include <chrono>
#include <cstdlib>

namespace quorvin::testing {
namespace {

TEST(DesktopConnectionEndToEnd, theInstalledHookCommandWritesAnEventTheJournalAccepts) {
    TemporaryHome home;
    const platform::Bundle bundle(quorvin::testing::stageRoot());
    const connections::DesktopPluginInstaller installer(home.path(), bundle.resourcePath("DesktopPlugin"),
                                                        bundle.helperPath("DesktopHook"));
    installer.install();
    writeText(installer.controlFile(), R"({"enabled": true, "since": 1})");

    const auto plugin = installer.pluginDirectory();
    const auto payload = home / "payload.json";
    writeText(payload, R"({"hook_event_name":"UserPromptSubmit","session_id":"abc","turn_id":"def"})");
    // The client runs the command text through a shell with its plugin-root variable set.
    const std::string script = "PLUGIN_ROOT='" + plugin.string() + "'; " + installer.hookCommand() + " < '" +
                               payload.string() + "'";
    writeText(home / "client.sh", script + "\n");
    ASSERT_EQ(std::system(("/bin/sh '" + (home / "client.sh").string() + "'").c_str()), 0) << script;

    activity::DesktopExperimentJournal journal(installer.validationDirectory().string(), [](std::int32_t) { return true; });
    const auto now = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto reading = journal.refresh(now);
    ASSERT_TRUE(reading.healthy);
    ASSERT_EQ(reading.events.size(), 1u);
    EXPECT_EQ(reading.events[0].event, "UserPromptSubmit");
    EXPECT_EQ(reading.events[0].origin, "other_codex") << "no desktop client above a plain shell";
}

}  // namespace
}  // namespace quorvin::testing
