/*
 * Checks how the user behind a loopback TCP socket is found. The first tests feed hand-written
 * kernel tables to the parsing functions; the later ones open real sockets through Listener and
 * LoopbackClient and ask about the live connection or port. The last one adds a process of another
 * user, which needs root, and is skipped from that point on without it.
 */
#include "app/support/SocketOwner.h"
#include "tests/common/LoopbackClient.h"
#include "tests/common/OtherUser.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string_view>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvin::support;

namespace {

// A listener on a free port of an address (127.0.0.1 unless told).
struct Listener {
    // Owned by the Listener and closed in its destructor, so the port stops listening at the end
    // of the scope.
    int fd = -1;
    std::uint16_t port = 0;
    explicit Listener(const char* host = "127.0.0.1") {
        // Large enough for either address family. Zeroing it leaves the port at 0, which lets the
        // kernel choose a free one.
        sockaddr_storage address{};
        socklen_t length = 0;
        // A colon occurs only in IPv6 addresses, so it decides the family.
        if (std::string_view(host).find(':') != std::string_view::npos) {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
            in6.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, host, &in6.sin6_addr);
            length = sizeof in6;
        } else {
            auto& in = reinterpret_cast<sockaddr_in&>(address);
            in.sin_family = AF_INET;
            ::inet_pton(AF_INET, host, &in.sin_addr);
            length = sizeof in;
        }
        fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int no = 0;
        // With this option off, a socket on :: also takes IPv4 connections, whatever the system's
        // default is. The table of addresses below relies on that when it expects :: to take
        // connections to 127.0.0.1.
        if (address.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(fd, 8);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);  // same place in both families
    }
    ~Listener() { ::close(fd); }
};

}  // namespace

TEST(SocketOwner, findsTheEntryWithBothEndpointsInTheKernelsTable) {
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:B68D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0\n"
        "   1: 0100007F:B68D 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 2 1 0\n"
        "   2: 0100007F:D431 0100007F:B68D 01 00000000:00000000 00:00000000 00000000  1001        0 3 1 0\n"
        "   3: 0100007F:D432 0100007F:B68D 01 00000000:00000000 00:00000000 00000000     x        0 4 1 0\n";
    // Both ends of one connection have a row of their own. With D431 as the local end, the row of
    // user 1001 matches; the next check swaps the ends and gets 1000, also with lowercase digits.
    // The listener's row shares the local end but has no remote one, so it must not match.
    EXPECT_EQ(socketOwnerInTable(table, "0100007F:D431", "0100007F:B68D"), 1001u);
    EXPECT_EQ(socketOwnerInTable(table, "0100007f:b68d", "0100007F:D431"), 1000u);
    EXPECT_EQ(socketOwnerInTable(table, "0100007F:D433", "0100007F:B68D"), std::nullopt);
    EXPECT_EQ(socketOwnerInTable(table, "0100007F:D432", "0100007F:B68D"), std::nullopt);  // no number
    EXPECT_EQ(socketOwnerInTable("", "0100007F:D431", "0100007F:B68D"), std::nullopt);
}

TEST(SocketOwner, listenersThatTakeLoopbackConnectionsToAPort) {
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:B68D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0\n"
        "   1: 00000000:B68D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 2 1 0\n"
        "   2: 0200007F:B68D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 3 1 0\n"
        "   3: 0100007F:B68D 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1003        0 4 1 0\n"
        "   4: 0100007F:B68E 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1004        0 5 1 0\n";
    const std::string tcp6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid\n"
        "   0: 00000000000000000000000000000000:B68D 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1005\n"
        "   1: 00000000000000000000000001000000:B68D 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1006\n"
        "   2: 0000000000000000FFFF00000100007F:B68D 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1007\n";
    // 127.0.0.2, an established connection, another port and ::1 take no connection to 127.0.0.1:46733.
    EXPECT_EQ(loopbackListenerOwnersInTables(tcp, tcp6, 0xB68D), (std::vector<uid_t>{1000, 1001, 1005, 1007}));
    // Only the row on port B68E is left, which shows that the port is compared and not just the
    // address.
    EXPECT_EQ(loopbackListenerOwnersInTables(tcp, "", 0xB68E), (std::vector<uid_t>{1004}));
    EXPECT_TRUE(loopbackListenerOwnersInTables(tcp, tcp6, 0xB68F).empty());
}

TEST(SocketOwner, listenersOfEveryKindOfAddressAreToldApart) {
    struct Case {
        const char* host;
        bool takesLoopbackConnections;
    };
    const Case cases[] = {{"127.0.0.1", true}, {"0.0.0.0", true}, {"::", true}, {"::1", false}, {"127.0.0.2", false}};
    for (const auto& c : cases) {
        Listener listener(c.host);
        ASSERT_GT(listener.port, 0) << c.host;
        EXPECT_EQ(loopbackListenerIsOwnUser(listener.port), c.takesLoopbackConnections) << c.host;
    }
}

TEST(SocketOwner, findsThePeerOverIPv6AndAmongManyClosedConnections) {
    Listener listener6("::1");
    ASSERT_GT(listener6.port, 0);
    const int client6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(listener6.port);
    to.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::connect(client6, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // Connecting and accepting on one thread works because the kernel completes the handshake
    // while the connection waits in the listener's backlog.
    const int accepted6 = ::accept4(listener6.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted6, 0);
    // Both ends belong to this process, so the peer's owner is the test's own user.
    EXPECT_EQ(tcpPeerOwner(accepted6), ::getuid());
    ::close(accepted6);
    ::close(client6);

    // Connections the receiver closed first linger in TIME_WAIT; the next peer is still found.
    Listener listener;
    // The side that closes first keeps the TIME_WAIT entry. Closing the accepted end before the
    // client goes out of scope therefore leaves up to 200 stale rows with the listener's port as
    // their local end.
    for (int index = 0; index < 200; ++index) {
        quorvin::testing::LoopbackClient client(listener.port);
        const int accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted, 0);
        ::close(accepted);
    }
    quorvin::testing::LoopbackClient client(listener.port);
    const int accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(tcpPeerOwner(accepted), ::getuid());
    ::close(accepted);
}

TEST(SocketOwner, tellsOurOwnSocketsFromAnotherUsers) {
    Listener listener;
    EXPECT_TRUE(loopbackListenerIsOwnUser(listener.port));
    {
        quorvin::testing::LoopbackClient client(listener.port);
        const int accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted, 0);
        EXPECT_EQ(tcpPeerOwner(accepted), ::getuid());
        EXPECT_TRUE(tcpPeerIsOwnUser(accepted));
        ::close(accepted);
    }
    // The checks above need no special rights, so they have already run when the rest is skipped.
    if (!quorvin::testing::canRunAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
    const int port = listener.port;
    const pid_t child = ::fork();
    if (child == 0) {
        // The group must change first: once the user id is dropped, the process no longer has the
        // right to change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        quorvin::testing::LoopbackClient client(static_cast<std::uint16_t>(port));
        client.readToEnd(std::chrono::seconds(5));  // held open until this side closes
        ::_exit(0);
    }
    const int accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    // The listener belongs to the test's user and the client to 65534, so this result can only
    // come from the client's end of the connection.
    EXPECT_EQ(tcpPeerOwner(accepted), 65534u);
    // Asked from the other side: run as another user, the same function must see the test's
    // listener as foreign.
    EXPECT_FALSE(quorvin::testing::runAsAnotherUser([port] { return loopbackListenerIsOwnUser(static_cast<std::uint16_t>(port)); }));
    EXPECT_FALSE(tcpPeerIsOwnUser(accepted));
    ::close(accepted);
    // The wait comes after the close because closing is what ends the child's read; the other way
    // round it would last until the child's five second limit.
    int status = 0;
    ::waitpid(child, &status, 0);
}
