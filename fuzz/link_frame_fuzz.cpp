// ringhost's link: the frames the previous hop sends over TCP, after the hello that admits it. Every input
// is one frame, split across two sends at any point. (Wrong length words and the hello's refusals, which
// drop the peer, are link_peer_fuzz's.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "ringhost/CSimNetBoard.h"
#include "ringhost/TCPReceive.h"

using namespace vestari;

namespace {

const std::uint16_t kPort = static_cast<std::uint16_t>(20000 + ::getpid() % 30000);

std::vector<std::uint8_t> framed(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out(4 + size);
    for (int i = 0; i < 4; ++i) out[std::size_t(i)] = std::uint8_t((size >> (8 * i)) & 0xFF);
    std::copy(data, data + size, out.begin() + 4);
    return out;
}

const std::vector<std::uint8_t>& hello() {
    static const auto bytes = netboard_link_hello("fuzz-room", 1);
    return bytes;
}

TCPReceive& receiver() {
    static TCPReceive* made = [] {
        auto* r = new TCPReceive(kPort);
        if (!r->Listening()) __builtin_trap();
        r->ExpectPeer(std::string("127.0.0.1"), hello());
        return r;
    }();
    return *made;
}

int connectWith(const std::vector<std::uint8_t>& first) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) __builtin_trap();
    if (!first.empty() && ::send(fd, first.data(), first.size(), MSG_NOSIGNAL) < 0) {
    }
    return fd;
}

void waitUntil(bool connected, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (receiver().Connected() != connected && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int peer = -1;

// Closes our end and waits until the receiver has let the slot go.
void dropPeer() {
    if (peer >= 0) ::close(peer);
    peer = -1;
    std::vector<std::uint8_t> frame;
    for (int i = 0; i < 2000 && receiver().Connected(); ++i)
        (void)vestari_tcp_receive_frame_with_timeout(&receiver(), &frame, 1);
    if (receiver().Connected()) __builtin_trap();
    vestari_tcp_receive_reset_frame(&receiver());
}

void attachPeer() {
    dropPeer();
    peer = connectWith(framed(hello().data(), hello().size()));
    waitUntil(true, 5000);
    if (!receiver().Connected()) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (peer < 0) {
        (void)receiver(); // listening before anyone connects
        attachPeer();
    }
    if (size == 0) return 0;
    // One announced frame, sent in two pieces split where the first byte says: the receiver must put the
    // frame together across receives and hand on exactly what was sent.
    const auto bytes = framed(data + 1, size - 1);
    const std::size_t split = data[0] % bytes.size();
    if (::send(peer, bytes.data(), split, MSG_NOSIGNAL) < 0) __builtin_trap();
    std::vector<std::uint8_t> frame;
    if (split > 0 && vestari_tcp_receive_try_frame(&receiver(), &frame) == kReceiveFrame) __builtin_trap();
    if (::send(peer, bytes.data() + split, bytes.size() - split, MSG_NOSIGNAL) < 0) __builtin_trap();
    int status = kReceiveNothingYet;
    for (int i = 0; i < 1000 && status == kReceiveNothingYet; ++i)
        status = vestari_tcp_receive_frame_with_timeout(&receiver(), &frame, 5);
    if (status != kReceiveFrame) __builtin_trap();
    if (frame != std::vector<std::uint8_t>(data + 1, data + size)) __builtin_trap();
    return 0;
}
