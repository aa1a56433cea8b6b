#include "app/support/SocketOwner.h"

#include "app/support/BoundedRead.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace quorvin::support {
namespace {

// Socket tables grow with the sockets of the whole machine; 64 MiB holds several hundred thousand.
constexpr std::size_t kLargestTableBytes = 64u << 20;

// An endpoint as the kernel prints it: each 32-bit word of the address in host order as eight
// upper-case hexadecimal digits, a colon, and the port as four.
std::string endpointText(const sockaddr_storage& address) {
    char text[64];
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        std::snprintf(text, sizeof text, "%08X:%04X", in.sin_addr.s_addr, ntohs(in.sin_port));
        return text;
    }
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::uint32_t words[4];
    std::memcpy(words, &in6.sin6_addr, sizeof words);
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                  ntohs(in6.sin6_port));
    return text;
}

std::string_view nextField(std::string_view& line) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const auto end = line.find(' ');
    const auto field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// One row of a socket table: sl local_address rem_address st tx_queue:rx_queue tr:tm->when
// retrnsmt uid ...
struct Row {
    std::string_view local;
    std::string_view remote;
    std::string_view state;
    std::optional<uid_t> uid;
};

template <typename Visit>
void forEachRow(std::string_view table, Visit visit) {
    while (!table.empty()) {
        const auto end = table.find('\n');
        std::string_view line = table.substr(0, end);
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
        Row row;
        nextField(line);
        row.local = nextField(line);
        row.remote = nextField(line);
        row.state = nextField(line);
        for (int skipped = 0; skipped < 3; ++skipped) nextField(line);
        const std::string uid(nextField(line));
        if (!uid.empty() && uid.size() <= 10 && uid.find_first_not_of("0123456789") == std::string::npos)
            row.uid = static_cast<uid_t>(std::stoul(uid));
        if (!visit(row)) return;
    }
}

// The kernel's socket-diagnostics interface answers for one socket, or for the listeners of one
// port, without printing the whole table: /proc/net/tcp costs a line per socket of the machine, and
// a receiver that has just answered a thousand requests holds a thousand sockets in TIME_WAIT.
enum class DiagAnswer { answered, noSuchSocket, unavailable };

// NLMSG_OK with one signedness: the kernel's macro compares the header's unsigned length with the
// signed count NLMSG_NEXT keeps, which clang refuses under -Wsign-compare.
bool holdsAWholeMessage(const nlmsghdr* header, int remaining) {
    return remaining >= static_cast<int>(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
           header->nlmsg_len <= static_cast<unsigned>(remaining);
}

class DiagSocket {
public:
    DiagSocket() : m_fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
        if (m_fd < 0) return;
        const timeval timeout{.tv_sec = 1, .tv_usec = 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~DiagSocket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    DiagSocket(const DiagSocket&) = delete;
    DiagSocket& operator=(const DiagSocket&) = delete;

    // Sends the request and hands every socket of the answer to `visit`.
    template <typename Visit>
    DiagAnswer ask(const inet_diag_req_v2& request, bool dump, Visit visit) {
        if (m_fd < 0) return DiagAnswer::unavailable;
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } message{};
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
        message.header.nlmsg_seq = 1;
        message.request = request;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(m_fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
            static_cast<ssize_t>(sizeof message))
            return DiagAnswer::unavailable;
        alignas(nlmsghdr) char buffer[32768];
        for (;;) {
            const ssize_t length = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (length < 0 && errno == EINTR) continue;
            if (length <= 0) return DiagAnswer::unavailable;
            int remaining = static_cast<int>(length);
            for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); holdsAWholeMessage(header, remaining);
                 header = NLMSG_NEXT(header, remaining)) {
                if (header->nlmsg_seq != 1) continue;
                if (header->nlmsg_type == NLMSG_DONE) return DiagAnswer::answered;
                if (header->nlmsg_type == NLMSG_ERROR) {
                    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return DiagAnswer::unavailable;
                    const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
                    return error == ENOENT ? DiagAnswer::noSuchSocket : DiagAnswer::unavailable;
                }
                if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                    continue;
                visit(*static_cast<const inet_diag_msg*>(NLMSG_DATA(header)));
                // One socket asked for by its endpoints comes alone, without an end-of-dump mark.
                if (!dump) return DiagAnswer::answered;
            }
        }
    }

private:
    int m_fd;
};

inet_diag_req_v2 tcpRequest(int family) {
    inet_diag_req_v2 request{};
    request.sdiag_family = static_cast<std::uint8_t>(family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return request;
}

void copyAddress(const sockaddr_storage& address, __be16& port, __be32 (&words)[4]) {
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        port = in.sin_port;
        words[0] = in.sin_addr.s_addr;
    } else {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        port = in6.sin6_port;
        std::memcpy(words, &in6.sin6_addr, sizeof words);
    }
}

constexpr int kListenState = 10;  // TCP_LISTEN

// nullopt when the kernel cannot answer; then the tables are read instead.
std::optional<std::optional<uid_t>> peerOwnerByDiag(const sockaddr_storage& self, const sockaddr_storage& peer) {
    // The peer's socket: its local endpoint is our peer, its remote endpoint is us.
    auto request = tcpRequest(self.ss_family);
    request.idiag_states = ~0u;
    copyAddress(peer, request.id.idiag_sport, request.id.idiag_src);
    copyAddress(self, request.id.idiag_dport, request.id.idiag_dst);
    std::optional<uid_t> owner;
    DiagSocket diag;
    const auto answer = diag.ask(request, false, [&](const inet_diag_msg& socket) {
        // A listener on the peer's port could stand in for a socket that is gone: only the
        // connected socket with both endpoints counts.
        if (socket.idiag_state != kListenState && socket.id.idiag_sport == request.id.idiag_sport &&
            socket.id.idiag_dport == request.id.idiag_dport)
            owner = socket.idiag_uid;
    });
    if (answer == DiagAnswer::unavailable) return std::nullopt;
    return owner;
}

std::optional<std::vector<uid_t>> loopbackListenerOwnersByDiag(std::uint16_t port) {
    std::vector<uid_t> owners;
    DiagSocket diag;
    for (const int family : {AF_INET, AF_INET6}) {
        auto request = tcpRequest(family);
        request.idiag_states = 1u << kListenState;
        request.id.idiag_sport = htons(port);
        const auto answer = diag.ask(request, true, [&](const inet_diag_msg& socket) {
            if (socket.idiag_state != kListenState || socket.id.idiag_sport != htons(port)) return;
            const auto* words = socket.id.idiag_src;
            const bool takesLoopback =
                family == AF_INET
                    ? (words[0] == htonl(INADDR_LOOPBACK) || words[0] == htonl(INADDR_ANY))
                    : (words[0] == 0 && words[1] == 0 &&
                       ((words[2] == 0 && words[3] == 0) ||
                        (words[2] == htonl(0xFFFF) && words[3] == htonl(INADDR_LOOPBACK))));
            if (takesLoopback) owners.push_back(socket.idiag_uid);
        });
        // A system without IPv6 has no table for it; IPv4 must answer.
        if (answer == DiagAnswer::unavailable && family == AF_INET) return std::nullopt;
    }
    return owners;
}

}  // namespace

std::optional<uid_t> socketOwnerInTable(std::string_view table, std::string_view localEndpoint,
                                        std::string_view remoteEndpoint) {
    std::optional<uid_t> owner;
    forEachRow(table, [&](const Row& row) {
        if (!sameIgnoringCase(row.local, localEndpoint) || !sameIgnoringCase(row.remote, remoteEndpoint)) return true;
        owner = row.uid;
        return false;
    });
    return owner;
}

std::vector<uid_t> loopbackListenerOwnersInTables(std::string_view tcpTable, std::string_view tcp6Table,
                                                   std::uint16_t port) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    // 127.0.0.1 and 0.0.0.0; ::ffff:127.0.0.1 and :: (a dual-stack listener takes IPv4 too).
    const std::string_view addresses[] = {"0100007F", "00000000", "0000000000000000FFFF00000100007F",
                                          "00000000000000000000000000000000"};
    std::vector<uid_t> owners;
    for (const auto table : {tcpTable, tcp6Table}) {
        forEachRow(table, [&](const Row& row) {
            constexpr std::string_view kListening = "0A";
            const auto colon = row.local.find(':');
            if (row.state != kListening || colon == std::string_view::npos ||
                !sameIgnoringCase(row.local.substr(colon), suffix))
                return true;
            for (const auto address : addresses) {
                if (sameIgnoringCase(row.local.substr(0, colon), address)) {
                    owners.push_back(row.uid.value_or(0));
                    break;
                }
            }
            return true;
        });
    }
    return owners;
}

std::optional<uid_t> tcpPeerOwner(int fd) {
    sockaddr_storage self{};
    sockaddr_storage peer{};
    socklen_t selfLength = sizeof self;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return std::nullopt;
    if (self.ss_family != peer.ss_family || (self.ss_family != AF_INET && self.ss_family != AF_INET6))
        return std::nullopt;
    if (const auto byDiag = peerOwnerByDiag(self, peer)) return *byDiag;
    const auto read = readFileBounded(self.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6",
                                      {.maximumBytes = kLargestTableBytes, .refuseSymlink = false});
    if (!read) return std::nullopt;
    // The peer's own socket has our endpoints the other way round.
    return socketOwnerInTable(*read.contents, endpointText(peer), endpointText(self));
}

bool tcpPeerIsOwnUser(int fd) {
    const auto owner = tcpPeerOwner(fd);
    return owner && *owner == ::getuid();
}

bool loopbackListenerIsOwnUser(std::uint16_t port) {
    auto owners = loopbackListenerOwnersByDiag(port);
    if (!owners) {
        const BoundedReadOptions options{.maximumBytes = kLargestTableBytes, .refuseSymlink = false};
        const auto tcp = readFileBounded("/proc/net/tcp", options);
        if (!tcp) return false;
        const auto tcp6 = readFileBounded("/proc/net/tcp6", options);  // absent without IPv6
        owners = loopbackListenerOwnersInTables(*tcp.contents, tcp6 ? *tcp6.contents : std::string(), port);
    }
    return !owners->empty() && std::ranges::all_of(*owners, [](uid_t owner) { return owner == ::getuid(); });
}

}  // namespace quorvin::support
