// The ports the link tests hand their machines stay theirs until a machine listens there.
#include <gtest/gtest.h>

#include "ringhost/RinghostTestSupport.h"

using namespace vestari::testing;

namespace {

// A socket bound to the port on 127.0.0.1, listening when asked; -1 when the bind is refused.
int bound_to(std::uint16_t port, bool reuseAddress, bool listening) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (reuseAddress) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || (listening && ::listen(fd, 4) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Let go once found, a port was anybody's again: on a busy machine another test's socket took it before the
// machine listened there, and the machine never did.
TEST(FreeTCPPort, isHandedToNobodyElseButTheMachineThatListensThere) {
    const std::uint16_t port = free_tcp_port();
    EXPECT_EQ(bound_to(port, false, false), -1) << "another socket took port " << port;
    const int listener = bound_to(port, true, true);
    ASSERT_GE(listener, 0) << "the machine cannot listen on port " << port;
    RawPeer peer(port);
    EXPECT_TRUE(peer.connected());
    ::close(listener);
}
