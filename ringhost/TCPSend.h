#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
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

    // One connection attempt; retrying is the caller's. It waits for the next hop's answer
    // until `stop` says to give up (never, without one).
    bool Connect(const std::function<bool()>& stop = {});
    // One link frame of `length` bytes; false (and the socket closed) when it did not go whole.
    bool Send(const void* data, int length);
    bool Connected() const { return socket_.load(std::memory_order_acquire) >= 0; }

    const std::string& address() const { return address_; }
    std::uint16_t port() const { return port_; }

private:
    std::string address_;
    std::uint16_t port_;
    // Set by the connect thread while the emulation thread may already try to send.
    std::atomic<int> socket_{-1};
};

} // namespace vestari
