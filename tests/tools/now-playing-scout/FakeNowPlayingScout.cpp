// NowPlayingScout's command line over a scripted provider, so tests can run the real program
// logic (exit statuses, alarms, output) without a session bus or PipeWire. The script is the JSON
// text of QUORVIN_FAKE_SCOUT:
//   {"owner": {"available":..,"bundleIdentifier":..,"parentApplicationBundleIdentifier":..},
//    "sources": [ {...}, ... ] | null, "sourceCopies": n, "accept": bool, "delaySeconds": s,
//    "log": "<file that receives one line per command sent>"}
#include "tools/now-playing-scout/NowPlayingScoutProgram.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace quorvin::scout;

class ScriptedProvider final : public NowPlayingProvider {
public:
    explicit ScriptedProvider(nlohmann::json script) : m_script(std::move(script)) {}

    OwnerReading readOwner() override {
        delay();
        const auto owner = m_script.value("owner", nlohmann::json::object());
        return {owner.value("available", true), owner.value("bundleIdentifier", ""), owner.value("available", true),
                owner.value("parentApplicationBundleIdentifier", "")};
    }
    std::optional<std::vector<AudioProcessRecord>> audioProcesses() override {
        delay();
        const auto sources = m_script.value("sources", nlohmann::json::array());
        if (sources.is_null()) return std::nullopt;
        std::vector<AudioProcessRecord> records;
        const int copies = m_script.value("sourceCopies", 1);
        for (int copy = 0; copy < copies; ++copy) {
            for (const auto& source : sources) {
                AudioProcessRecord record;
                record.id = source.value("id", 0u);
                record.pid = source.value("pid", 0);
                record.bundleIdentifier = source.value("bundleIdentifier", "");
                record.ownerBundleIdentifier = source.value("ownerBundleIdentifier", "");
                record.runningOutput = source.value("runningOutput", false);
                if (source.contains("startTime")) record.startTime = source["startTime"].get<std::uint64_t>();
                records.push_back(std::move(record));
            }
        }
        return records;
    }
    bool sendToCurrentClient(MediaCommand command) override {
        const char* names[] = {"play", "pause", "rewind5"};
        if (m_script.contains("log")) std::ofstream(m_script["log"].get<std::string>(), std::ios::app) << names[static_cast<int>(command)] << "\n";
        return m_script.value("accept", true);
    }
    std::vector<std::pair<std::string, std::string>> inspectPlayers() override {
        return {{"org.mpris.MediaPlayer2.fake", "Playing"}};
    }

private:
    void delay() {
        const double seconds = m_script.value("delaySeconds", 0.0);
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    nlohmann::json m_script;
};

}  // namespace

int main(int argc, char** argv) {
    const char* text = std::getenv("QUORVIN_FAKE_SCOUT");
    auto script = nlohmann::json::parse(text ? text : "{}", nullptr, false);
    if (script.is_discarded()) return 99;
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    ScriptedProvider provider(std::move(script));
    return runNowPlayingScout(arguments, provider, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}
