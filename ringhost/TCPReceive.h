#pragma once
#include <SDL_net.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vestari {

// Largest payload a link frame may announce.
inline constexpr std::uint32_t kLinkFrameMaxPayload = 0x10000;

// Listens on this machine's port, accepts one previous hop and receives link frames.
// A frame may be read over several calls; the partial state lives per thread.
class TCPReceive {
public:
    explicit TCPReceive(std::uint16_t port);
    ~TCPReceive();
    TCPReceive(const TCPReceive&) = delete;
    TCPReceive& operator=(const TCPReceive&) = delete;

    // One link frame, or an empty vector; the thread's receive status says which.
    const std::vector<std::uint8_t>& Receive();
    bool CheckDataAvailable(int milliseconds);
    bool Connected() const { return peer_.load(std::memory_order_acquire) != nullptr; }
    bool Listening() const { return listenSocket_ != nullptr; }
    // Counts the previous hops attached so far: a new value is a new connection.
    std::uint64_t peerGeneration() const { return peerGeneration_.load(std::memory_order_acquire); }
    std::uint16_t port() const { return port_; }
    // Why the port could not be listened on (the system's text), when it could not.
    const std::string& listenError() const { return listenError_; }

    const std::vector<std::uint8_t>& received() const { return received_; }

    // Accept only the expected previous hop: from `address` when it is known, and only once
    // it has sent `hello` as its first link frame. Without an expectation any peer is taken.
    void ExpectPeer(std::optional<std::string> address, std::vector<std::uint8_t> hello);

private:
    // A connection heard until it has sent the expected hello, sent something else, closed,
    // or stayed silent for the link's bound.
    struct Candidate {
        TCPsocket socket = nullptr;
        std::vector<std::uint8_t> wanted; // the hello as a link frame
        std::size_t have = 0;
        std::chrono::steady_clock::time_point deadline;
    };
    enum class Hearing { Waiting, Matched, Refused };

    void ListenLoop();
    void ClosePeer(TCPsocket peer);
    void AttachPeer(TCPsocket accepted);
    // Refused at once (a wrong address), taken at once (no expectation), or heard as a candidate.
    void Consider(TCPsocket accepted, std::vector<Candidate>& candidates);
    Hearing Hear(Candidate& candidate);

    struct PeerExpectation {
        bool set = false;
        std::optional<std::uint32_t> host; // network byte order, as SDL_net keeps it
        std::vector<std::uint8_t> hello;
    };

    std::uint16_t port_;
    TCPsocket listenSocket_ = nullptr;
    std::string listenError_;
    std::atomic<TCPsocket> peer_{nullptr};
    std::atomic<std::uint64_t> peerGeneration_{0};
    SDLNet_SocketSet socketSet_ = nullptr;
    std::mutex setMutex_; // the listening thread and a receiving thread both change the set
    std::thread listenThread_;
    std::atomic<bool> listening_{false};
    std::vector<std::uint8_t> received_;
    std::mutex expectMutex_;
    PeerExpectation expectation_;
};

// Longest a link wait lasts: a peer silent for this long is taken as lost.
inline constexpr int kLinkWaitMs = 3000;

// Receive statuses.
inline constexpr int kReceiveFrame = 1;
inline constexpr int kReceiveNothingYet = 0;
inline constexpr int kReceiveGone = -1;
inline constexpr int kReceiveTimedOut = -2;

// How long a receive may wait. `frame` receives the received frame, empty unless the
// status is 1.
int vestari_tcp_receive_frame(TCPReceive* receiver, std::vector<std::uint8_t>* frame);
int vestari_tcp_receive_try_frame(TCPReceive* receiver, std::vector<std::uint8_t>* frame);
int vestari_tcp_receive_frame_with_timeout(TCPReceive* receiver, std::vector<std::uint8_t>* frame,
                                           int milliseconds);
// Waits at most `milliseconds` for a whole frame, and less when `running` drops; a partial
// frame is kept across the wait's slices and dropped when the wait ends without the frame
// (status -2).
int vestari_tcp_receive_frame_within(TCPReceive* receiver, std::vector<std::uint8_t>* frame, int milliseconds,
                                     const std::atomic<bool>& running);
// Drops this thread's partial frame when it belongs to `receiver` (any, when null).
void vestari_tcp_receive_reset_frame(TCPReceive* receiver);
// The status of this thread's last receive.
int vestari_tcp_receive_status();

} // namespace vestari
