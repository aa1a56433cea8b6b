#include "app/support/SocketOwner.h"

#include "app/support/BoundedRead.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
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
    const BoundedReadOptions options{.maximumBytes = kLargestTableBytes, .refuseSymlink = false};
    const auto tcp = readFileBounded("/proc/net/tcp", options);
    if (!tcp) return false;
    const auto tcp6 = readFileBounded("/proc/net/tcp6", options);  // absent without IPv6
    const auto owners = loopbackListenerOwnersInTables(*tcp.contents, tcp6 ? *tcp6.contents : std::string(), port);
    if (owners.empty()) return false;
    for (const auto owner : owners) {
        if (owner != ::getuid()) return false;
    }
    return true;
}

}  // namespace quorvin::support
