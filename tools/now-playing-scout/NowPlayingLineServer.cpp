/*
 * Turns bytes from a non-blocking descriptor into request lines and answers each one before taking
 * up the next. run loops over drain, which refills m_read, collects a line in m_line and hands the
 * parsed request to answer; partial lines and unused bytes stay in those buffers between calls. A
 * failure while serving goes through stop, which fixes the exit status and makes further drains
 * return at once. setUp has to come before drain, or a read without input could block.
 */
#include "tools/now-playing-scout/NowPlayingLineServer.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <string_view>
#include <unistd.h>

namespace quorvin::scout {

bool writeAll(int descriptor, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(descriptor, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

NowPlayingLineServer::NowPlayingLineServer(int input, int output, Provider provider, OwnerReader owner)
    : m_input(input), m_output(output), m_provider(std::move(provider)), m_owner(std::move(owner)) {}

int NowPlayingLineServer::setUp() {
    const int flags = ::fcntl(m_input, F_GETFL);
    if (flags < 0 || ::fcntl(m_input, F_SETFL, flags | O_NONBLOCK) != 0) return 74;
    return 0;
}

void NowPlayingLineServer::stop(int exitCode) {
    // The first status wins; a later stop cannot overwrite it.
    if (m_stopped) return;
    m_stopped = true;
    m_exitCode = exitCode;
}

NowPlayingLineServer::DrainResult NowPlayingLineServer::drain() {
    std::size_t consumed = 0;
    int reads = 0;
    int answered = 0;
    while (true) {
        if (m_stopped) return DrainResult::stopped;
        // Tested before each byte and each read, so nothing is lost on return. Unless four
        // requests end the call sooner, 8 full reads of 512 bytes reach the byte limit, while
        // one-byte reads stop at 16.
        if (consumed >= kBytesPerDrain || reads >= kReadsPerDrain || answered >= kRequestsPerDrain)
            return DrainResult::drainAgain;
        if (m_readPosition >= m_readFill) {
            const ssize_t n = ::read(m_input, m_read.data(), m_read.size());
            if (n == 0) {
                // End of input is a normal end only between lines; a last line without its newline
                // gives 2.
                stop(m_lineLength == 0 ? 0 : 2);
                return DrainResult::stopped;
            }
            if (n < 0) {
                ++reads;
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return DrainResult::waitForInput;
                stop(74);
                return DrainResult::stopped;
            }
            ++reads;
            m_readPosition = 0;
            m_readFill = static_cast<std::size_t>(n);
        }
        const char byte = m_read[m_readPosition++];
        ++consumed;
        if (byte != '\n') {
            // A line may hold 512 bytes before its newline; a 513th ends the server.
            if (m_lineLength == kLineBytes) {
                stop(2);
                return DrainResult::stopped;
            }
            m_line[m_lineLength++] = byte;
            continue;
        }
        const auto request = parseRequestLine(std::string_view(m_line.data(), m_lineLength));
        if (!request) {
            stop(2);
            return DrainResult::stopped;
        }
        m_lineLength = 0;
        const int status = answer(*request);
        ++answered;
        if (status != 0) {
            stop(status);
            return DrainResult::stopped;
        }
    }
}

int NowPlayingLineServer::answer(const ServeRequest& request) {
    // One request may take at most three seconds; the alarm's default action ends the process.
    ::alarm(kRequestAlarmSeconds);
    int status = 0;
    try {
        std::optional<nlohmann::json> reply;
        if (request.kind == ServeRequest::Kind::owner) {
            reply = nlohmann::json{{"id", request.id}, {"owner", toJson(m_owner())}};
        } else if (const auto sources = m_provider()) {
            reply = nlohmann::json{{"id", request.id}, {"sources", toJson(*sources)}};
        }
        if (!reply) {
            status = 1;
        } else {
            auto text = compactJsonText(*reply);
            if (text.size() > kMaximumReplyBytes) {
                status = 1;
            } else {
                // The size limit leaves this newline out. The write still runs under the alarm, so
                // a client that stops reading cannot hold the server beyond it.
                text.push_back('\n');
                status = writeAll(m_output, text.data(), text.size()) ? 0 : 74;
            }
        }
    } catch (...) {
        status = 1;
    }
    ::alarm(0);
    return status;
}

int NowPlayingLineServer::run() {
    if (const int status = setUp(); status != 0) return status;
    while (true) {
        const auto result = drain();
        if (result == DrainResult::stopped) break;
        // Received bytes may still be waiting in m_read, where poll cannot see them, so waiting
        // here could stall a request that has already arrived.
        if (result == DrainResult::drainAgain) continue;
        pollfd descriptor{m_input, POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, -1);
        // An interrupted poll is no failure: the loop drains again and, if there is nothing to
        // read, waits once more.
        if (ready < 0 && errno != EINTR) {
            stop(74);
            break;
        }
    }
    return m_exitCode;
}

}  // namespace quorvin::scout
