/*
 * Picks a mode from the arguments and turns what the provider returns into JSON lines and an exit
 * status. No argument gives one snapshot, --owner-only gives the owner alone, --serve hands the
 * descriptors to the line server, and anything else is tried as a media command. The one-shot
 * modes run under a single alarm, while the server arms its own for each request. A command is
 * preceded by a fresh readOwner, because that call sets the target it is sent to.
 */
#include "tools/now-playing-scout/NowPlayingScoutProgram.h"

#include "tools/now-playing-scout/NowPlayingLineServer.h"

#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unistd.h>

namespace quorvin::scout {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitRefused = 2;
constexpr int kExitIo = 74;

void armAlarm() {
    // An ignored SIGALRM is inherited across exec; restoring the default action makes the alarm
    // end the process.
    std::signal(SIGALRM, SIG_DFL);
    ::alarm(kRunAlarmSeconds);
}

bool writeLine(int output, std::string text) {
    text.push_back('\n');
    return writeAll(output, text.data(), text.size());
}

std::optional<MediaCommand> commandNamed(std::string_view word) {
    if (word == "play") return MediaCommand::play;
    if (word == "pause") return MediaCommand::pause;
    if (word == "rewind5") return MediaCommand::rewind5;
    return std::nullopt;
}

int ownerOnly(NowPlayingProvider& provider, int output) {
    armAlarm();
    std::string text;
    try {
        text = compactJsonText(toJson(provider.readOwner()));
    } catch (...) {
        return kExitFailure;
    }
    // The same limit as for the server's replies, again counted without the newline.
    if (text.size() > kMaximumReplyBytes) return kExitFailure;
    if (!writeLine(output, std::move(text))) return kExitIo;
    ::alarm(0);
    return kExitOk;
}

int snapshot(NowPlayingProvider& provider, int output, int error) {
    auto reading = provider.readOwner();
    if (std::getenv("VELMORAINE_INSPECT_MEDIA_API") != nullptr) {
        // Inspection lines go to the error descriptor, so the output still carries a single JSON
        // line.
        for (const auto& [name, state] : provider.inspectPlayers()) {
            const std::string line = name + " " + state + "\n";
            writeAll(error, line.data(), line.size());
        }
    }
    auto object = toJson(reading);
    const auto sources = provider.audioProcesses();
    // null says that the audio processes could not be read; an empty array says that there were
    // none.
    object["sources"] = sources ? toJson(*sources) : nlohmann::json(nullptr);
    // A reading that did not reach the caller is a failure, not a success.
    return writeLine(output, compactJsonText(object)) ? kExitOk : kExitIo;
}

int command(std::span<const std::string_view> arguments, NowPlayingProvider& provider, int output) {
    const auto command = commandNamed(arguments[0]);
    // Any count other than two leaves expected empty, so "play" alone or with two further words is
    // refused.
    const std::string_view expected = arguments.size() == 2 ? arguments[1] : std::string_view();
    const auto reading = provider.readOwner();
    // The expected owner is compared with the client itself, never with its parent application.
    const bool allowed = command && !expected.empty() && expected == reading.bundleIdentifier;
    // A refused command stops at the first operand and never reaches the provider.
    const bool submitted = allowed && provider.sendToCurrentClient(*command);
    const nlohmann::json reply{{"submitted", submitted},
                               {"bundleIdentifier", reading.bundleIdentifier},
                               {"reason", submitted ? "submitted_not_confirmed" : "owner_changed_or_unavailable"}};
    writeLine(output, compactJsonText(reply));
    return submitted ? kExitOk : kExitRefused;
}

}  // namespace

int runNowPlayingScout(std::span<const std::string_view> arguments, NowPlayingProvider& provider, int input,
                       int output, int error) {
    // A closed reader must show up as a failed write, not end the process by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    if (!arguments.empty() && arguments[0] == "--owner-only") {
        if (arguments.size() > 1) return kExitRefused;
        return ownerOnly(provider, output);
    }
    if (!arguments.empty() && arguments[0] == "--serve") {
        if (arguments.size() > 1) return kExitRefused;
        std::signal(SIGALRM, SIG_DFL);
        // The callbacks hold the provider by reference, which is sound because run returns before
        // this function does.
        NowPlayingLineServer server(input, output, [&provider] { return provider.audioProcesses(); },
                                    [&provider] { return provider.readOwner(); });
        return server.run();
    }
    armAlarm();
    if (arguments.empty()) return snapshot(provider, output, error);
    return command(arguments, provider, output);
}

}  // namespace quorvin::scout
