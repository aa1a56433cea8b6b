#pragma once
// The "--serve" line server: reads request lines from a non-blocking input and answers each with
// one line on the output, in order:
//   {"id":N}     →  {"id":N,"sources":[...]}   the audio process list
//   {"owner":N}  →  {"id":N,"owner":{"available":..,"bundleIdentifier":..,"playing":..,
//                    "parentApplicationBundleIdentifier":..}}   the now-playing reading, as
//                    "--owner-only" prints it, so a client that follows the media source once a
//                    second starts no process for it
// There are no error replies: a malformed or overlong line, a failed read or write, or an
// unreadable process list ends the server with an exit status and the client starts a new one.
#include "tools/now-playing-scout/RequestLine.h"
#include "tools/now-playing-scout/ScoutRecords.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quorvin::scout {

class NowPlayingLineServer {
public:
    using Provider = std::function<std::optional<std::vector<AudioProcessRecord>>()>;
    using OwnerReader = std::function<OwnerReading()>;

    static constexpr std::size_t kLineBytes = 512;
    static constexpr std::size_t kReadBytes = 512;
    // Budget of one drain call, so that a flood of input cannot hold the loop.
    static constexpr std::size_t kBytesPerDrain = 4'096;
    static constexpr int kReadsPerDrain = 16;
    static constexpr int kRequestsPerDrain = 4;
    static constexpr unsigned kRequestAlarmSeconds = 3;

    enum class DrainResult { waitForInput, drainAgain, stopped };

    NowPlayingLineServer(int input, int output, Provider provider, OwnerReader owner);

    // Makes the input non-blocking; 0, or 74 when its flags cannot be read or set.
    int setUp();
    // Consumes input and answers requests within the budget.
    DrainResult drain();
    // setUp, then drains until stopped, waiting for input in between. Returns the exit status.
    int run();

    bool stopped() const { return m_stopped; }
    int exitCode() const { return m_exitCode; }

private:
    void stop(int exitCode);
    int answer(const ServeRequest& request);

    int m_input;
    int m_output;
    Provider m_provider;
    OwnerReader m_owner;
    std::array<char, kLineBytes> m_line{};
    std::size_t m_lineLength = 0;
    std::array<char, kReadBytes> m_read{};
    std::size_t m_readPosition = 0;
    std::size_t m_readFill = 0;
    bool m_stopped = false;
    int m_exitCode = 0;
};

// Writes all bytes, retrying after EINTR; false on any other failure or a zero-byte write.
bool writeAll(int descriptor, const char* data, std::size_t size);

}  // namespace quorvin::scout
