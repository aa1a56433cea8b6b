// Arbitrary bytes as what a cmux bridge helper writes on the bridge's real Unix socket. The first
// line goes out alone; when the bridge accepts it as a hello, the harness asks that surface to
// identify itself and puts the request's id wherever the rest of the input says "@ID@", so replies
// that match, replies that do not and everything in between reach the bridge. Checked: each line
// is judged by the same pure readers the bridge uses (a hello's surface survives its own text form,
// a refused reply carries no surface), the request completes exactly once, with the reply the pure
// reader gives for the first answering line, and after the helper hangs up nothing is left registered.
#include "app/terminals/CmuxTerminalBridge.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using quorvin::terminals::CmuxTerminalBridge;
using quorvin::terminals::CmuxTerminalIdentity;

CmuxTerminalBridge& bridge() {
    static int argc = 1;
    static char name[] = "cmux_lines_fuzzer";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    // The private folder goes when the program ends, after the bridge (declared later, ended first).
    static const struct Folder {
        std::string path = [] {
            std::string pattern = "/tmp/qcf-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) std::abort();
            return pattern;
        }();
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } folder;
    // A long request time-out: on a loaded machine a reply must not lose the race against it.
    static CmuxTerminalBridge shared(folder.path + "/bridge", 10.0);
    static const bool started = shared.start();
    if (!started) std::abort();
    return shared;
}

std::optional<nlohmann::json> lineObject(std::string_view line) {
    if (line.size() > CmuxTerminalBridge::kMaxLineBytes) return std::nullopt;
    auto object = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    return object;
}

// The pure readers on one line, with what the bridge relies on.
void checkPureReaders(std::string_view line) {
    const auto object = lineObject(line);
    if (!object) return;
    if (const auto surface = CmuxTerminalBridge::parseHello(*object)) {
        if (CmuxTerminalIdentity::fromText(surface->terminalSurfaceID()) != surface) std::abort();
    }
    if (const auto reply = CmuxTerminalBridge::parseReply(*object)) {
        if (!quorvin::terminals::parseUuidText(reply->first)) std::abort();
        if (reply->second.focused && !reply->second.ok) std::abort();
        const auto agreed = CmuxTerminalBridge::agreedFocusedSurface({reply->second});
        if (agreed != reply->second.focused) std::abort();
    }
}

void replaceAll(std::string& text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// One helper connection: sends, hangs up its sending side and reads the bridge's lines.
class Helper {
public:
    explicit Helper(const std::string& path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::abort();
    }
    ~Helper() { ::close(m_fd); }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // The bridge may hang up at any point; what it did not take is simply not sent.
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto count = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (count <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(count));
        }
    }
    void hangUp() { ::shutdown(m_fd, SHUT_WR); }

    // The next line within 10 s; nullopt when the bridge closed first.
    std::optional<std::string> readLine() {
        while (true) {
            if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
                auto line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            if (!receive()) return std::nullopt;
        }
    }
    // True once the bridge closed its side (within 10 s).
    bool waitForClose() {
        while (receive()) {
        }
        return m_closed;
    }

private:
    bool receive() {
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, 10'000) <= 0) return false;
        char chunk[4096];
        const auto count = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (count <= 0) {
            m_closed = true;
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(count));
        return true;
    }

    int m_fd = -1;
    bool m_closed = false;
    std::string m_buffer;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 32768) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0; start < input.size();) {
        const auto end = input.find('\n', start);
        checkPureReaders(std::string_view(input).substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }

    auto& shared = bridge();
    Helper helper(shared.socketPath());
    const auto firstEnd = input.find('\n');
    const std::string first = firstEnd == std::string::npos ? input : input.substr(0, firstEnd + 1);
    std::string rest = firstEnd == std::string::npos ? std::string() : input.substr(firstEnd + 1);
    helper.send(first);

    std::optional<CmuxTerminalIdentity> surface;
    if (firstEnd != std::string::npos) {
        if (const auto object = lineObject(std::string_view(first).substr(0, firstEnd)))
            surface = CmuxTerminalBridge::parseHello(*object);
    }
    std::mutex lock;  // the completion runs on the bridge thread
    int completions = 0;
    std::optional<CmuxTerminalBridge::Reply> answer;
    if (surface) {
        if (!helper.readLine()) std::abort();  // a valid hello for a free surface is answered
        shared.request(CmuxTerminalBridge::Operation::identify, *surface,
                       [&](std::optional<CmuxTerminalBridge::Reply> reply) {
                           std::lock_guard guard(lock);
                           answer = reply;
                           ++completions;
                       });
        const auto request = helper.readLine();
        if (!request) std::abort();
        const auto requestObject = nlohmann::json::parse(*request, nullptr, false);
        if (!requestObject.is_object() || !requestObject.contains("id") || !requestObject["id"].is_string()) std::abort();
        const auto requestID = requestObject["id"].get<std::string>();
        replaceAll(rest, "@ID@", requestID);

        // Only the first line after the request can answer it; anything else ends the connection.
        std::optional<CmuxTerminalBridge::Reply> expected;
        if (const auto end = rest.find('\n'); end != std::string::npos) {
            if (const auto object = lineObject(std::string_view(rest).substr(0, end))) {
                const auto reply = CmuxTerminalBridge::parseReply(*object);
                if (reply && reply->first == requestID) expected = reply->second;
            }
        }
        helper.send(rest);
        helper.hangUp();
        if (!helper.waitForClose()) std::abort();
        std::lock_guard guard(lock);
        if (completions != 1 || answer != expected) std::abort();
    } else {
        helper.hangUp();
        if (!helper.waitForClose()) std::abort();
    }
    if (!shared.registeredSurfaces().empty()) std::abort();
    return 0;
}
