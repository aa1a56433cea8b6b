// NowPlayingScout: reports the now-playing client and the audio-producing processes, serves the
// process list line by line, and relays play, pause and a 5-second rewind to the client.
#include "tools/now-playing-scout/NowPlayingScoutProgram.h"
#include "tools/now-playing-scout/SystemNowPlayingProvider.h"

#include <string_view>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    quorvin::scout::SystemNowPlayingProvider provider;
    return quorvin::scout::runNowPlayingScout(arguments, provider, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}
