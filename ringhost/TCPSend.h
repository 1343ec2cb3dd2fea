#pragma once
#include <SDL_net.h>
#include <cstdint>
#include <string>

namespace vestari {

// Connects to the next hop of the link and sends link frames: a 32-bit little-endian
// payload length followed by the payload.
class TCPSend {
public:
    TCPSend(std::string address, std::uint16_t port);
    ~TCPSend();
    TCPSend(const TCPSend&) = delete;
    TCPSend& operator=(const TCPSend&) = delete;

    // One connection attempt; retrying is the caller's.
    bool Connect();
    // One link frame of `length` bytes; false (and the socket closed) when it did not go whole.
    bool Send(const void* data, int length);
    bool Connected() const { return socket_ != nullptr; }

    const std::string& address() const { return address_; }
    std::uint16_t port() const { return port_; }

private:
    std::string address_;
    std::uint16_t port_;
    TCPsocket socket_ = nullptr;
};

} // namespace vestari
