#pragma once
// The command line of NowPlayingScout:
//   (no argument)        the now-playing reading with the audio processes        exit 0, 74
//   --owner-only         the reading without the processes                       exit 0, 1, 2, 74
//   --serve              the line server: {"id":N} asks for the processes,
//                        {"owner":N} for the reading (NowPlayingLineServer.h)    exit 0, 1, 2, 74
//   <word> [<expected>]  relay play/pause/rewind5 to the current client when it
//                        is the expected one; prints the command reply           exit 0 sent, 2 not
// Every run and every served request is bounded by a 3-second alarm whose default action ends
// the process without output.
#include "tools/now-playing-scout/NowPlayingProvider.h"

#include <span>
#include <string_view>

namespace quorvin::scout {

constexpr unsigned kRunAlarmSeconds = 3;

// arguments excludes the program name. Writes to the given descriptors; returns the exit status.
int runNowPlayingScout(std::span<const std::string_view> arguments, NowPlayingProvider& provider, int input,
                       int output, int error);

}  // namespace quorvin::scout
