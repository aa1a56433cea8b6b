#pragma once
// Who holds the other end of a loopback TCP connection. TCP carries no peer credentials, but Linux
// tells every socket's owner in this network namespace: asked through its socket-diagnostics
// netlink interface for the one socket whose local address is our peer's and whose remote address
// is ours, or, where that interface cannot answer, found in the text of /proc/net/tcp and tcp6.
// Our receivers refuse connections from another user's socket, and our senders hand a secret only
// to a listener of the user's own.
#include <cstdint>
#include <optional>
#include <vector>
#include <string_view>
#include <sys/types.h>

namespace quorvin::support {

// The uid owning the socket at the other end of the connected TCP socket `fd`; nullopt when it
// cannot be told (not TCP, the peer's socket is gone, the tables cannot be read).
std::optional<uid_t> tcpPeerOwner(int fd);

// True when the other end of `fd` belongs to the user running this process.
bool tcpPeerIsOwnUser(int fd);

// True when something listens for connections to 127.0.0.1:`port` and every listener that could
// take them (bound to 127.0.0.1 or to every address, IPv4 or IPv6) belongs to the user running this
// process. Checked before a secret is sent: a connection still waiting to be accepted is listed
// under root on older kernels, the listener always under its owner.
bool loopbackListenerIsOwnUser(std::uint16_t port);

// The uid of the socket whose local and remote endpoints are the given ones, read from the text of
// /proc/net/tcp or tcp6 (addresses as 8 or 32 hexadecimal digits as the kernel prints them).
std::optional<uid_t> socketOwnerInTable(std::string_view table, std::string_view localEndpoint,
                                        std::string_view remoteEndpoint);

// The owners of the listening sockets that take connections to 127.0.0.1:`port`, from the texts of
// /proc/net/tcp and /proc/net/tcp6.
std::vector<uid_t> loopbackListenerOwnersInTables(std::string_view tcpTable, std::string_view tcp6Table,
                                                   std::uint16_t port);

}  // namespace quorvin::support
