/*
 * Accepts one previous hop on a listening port and turns its byte stream into link frames, each a
 * four-byte little-endian length followed by the payload. The constructor opens the port and
 * starts a thread that hears new connections, compares them with the expectation and attaches the
 * one that passes as the peer. Receiving threads read from that peer through Receive(), which
 * keeps its progress, wait mode and status per thread, so the free functions at the end set the
 * mode, call it and translate the status. The socket set and the peer's replacement are guarded by
 * setMutex_, the expectation by expectMutex_.
 */
#include "ringhost/TCPReceive.h"

#include <SDL.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "ringhost/LinkLog.h"
#include "ringhost/SocketDiagnostics.h"

namespace vestari {

namespace {

// The frame this thread is in the middle of reading.
struct VestariTCPFrameState {
    // The receiver the partial bytes came from. There is one state per thread, so a thread holds a
    // partial frame for one receiver at a time.
    const TCPReceive* owner = nullptr;
    std::uint8_t header[4] = {0, 0, 0, 0};
    std::uint64_t headerRead = 0;
    // Payload length once the header is decoded, -1 before that. Zero is a real length, an empty
    // frame, so it cannot serve as the unset mark.
    int expected = -1;
    std::vector<std::uint8_t> payload;
    std::uint64_t payloadRead = 0;

    // The header bytes are left as they are, since headerRead = 0 makes the next read overwrite
    // them.
    void reset(const TCPReceive* newOwner) {
        owner = newOwner;
        headerRead = 0;
        expected = -1;
        payload.clear();
        payloadRead = 0;
    }
};

thread_local VestariTCPFrameState t_frame;
// Receive() takes no arguments, so its wait mode travels in these two variables. With false and -1
// it blocks in the socket read; poll mode returns when no bytes wait, and a timeout of zero or
// more bounds the wait before each read.
thread_local bool t_pollMode = false;
thread_local int t_timeoutMs = -1;
thread_local int t_status = kReceiveGone;

const std::vector<std::uint8_t>& empty_frame() {
    static const std::vector<std::uint8_t> empty;
    return empty;
}

} // namespace

TCPReceive::TCPReceive(std::uint16_t port) : port_(port) {
    static const bool diagnostics = socket_diagnostics_requested();
    SDLNet_Init();
    // Room for one socket, the attached peer. AttachPeer has to take the old peer out before it
    // adds the new one.
    socketSet_ = SDLNet_AllocSocketSet(1);

    // A null host resolves to the any-address, which makes SDLNet_TCP_Open create a listening
    // socket instead of connecting.
    IPaddress address{};
    int resolved = SDLNet_ResolveHost(&address, nullptr, port);
    if (diagnostics) {
        if (resolved == 0) {
            InfoLog("VESTARI_MODEL3_NETBOARD_SOCKET phase=receive-resolve port=%d result=%d errno=%d error=%s",
                    port, 0, 0, "");
        } else {
            InfoLog("VESTARI_MODEL3_NETBOARD_SOCKET phase=receive-resolve port=%d result=%d errno=%d error=%s",
                    port, resolved, errno, SDLNet_GetError());
        }
    }
    if (resolved != 0) {
        listenError_ = SDLNet_GetError();
        return;
    }
    // Cleared so that a non-zero value after a failed open belongs to that open. If it is still
    // zero, the text comes from SDL_net.
    errno = 0;
    listenSocket_ = SDLNet_TCP_Open(&address);
    if (listenSocket_ == nullptr) {
        const int failure = errno;
        listenError_ = failure != 0 ? std::strerror(failure) : SDLNet_GetError();
        errno = failure;
        if (diagnostics) {
            ErrorLog("VESTARI_MODEL3_NETBOARD_SOCKET phase=receive-listen port=%d result=0 errno=%d error=%s", port,
                     errno, SDLNet_GetError());
        }
        return;
    }
    if (diagnostics) {
        InfoLog("VESTARI_MODEL3_NETBOARD_SOCKET phase=receive-listen port=%d result=1 errno=0 error=", port);
    }
    // Set before the thread starts, because ListenLoop ends as soon as it reads false. The earlier
    // returns leave no thread behind, and the object then exists with Listening() false and the
    // reason in listenError().
    listening_.store(true);
    listenThread_ = std::thread([this] {
        ListenLoop();
        SDL_TLSCleanup(); // SDL keeps per-thread error text that only this frees
    });
}

TCPReceive::~TCPReceive() {
    static const bool diagnostics = socket_diagnostics_requested();
    if (diagnostics) {
        InfoLog("VESTARI_MODEL3_NETBOARD_SOCKET phase=receive-close reason=destructor listen_open=%d peer_open=%d",
                listenSocket_ != nullptr ? 1 : 0, Connected() ? 1 : 0);
    }
    // The thread uses the listening socket and may attach a peer, so it is stopped and joined
    // before either is closed. Neither the peer nor the set is locked below, so no other thread
    // may still be inside Receive() or CheckDataAvailable().
    listening_.store(false);
    if (listenThread_.joinable()) {
        listenThread_.join();
    }
    if (listenSocket_ != nullptr) {
        SDLNet_TCP_Close(listenSocket_);
        listenSocket_ = nullptr;
    }
    TCPsocket peer = peer_.exchange(nullptr);
    if (peer != nullptr) {
        SDLNet_TCP_Close(peer);
    }
    if (socketSet_ != nullptr) {
        SDLNet_FreeSocketSet(socketSet_);
        socketSet_ = nullptr;
    }
    SDLNet_Quit();
    // A partial frame of this receiver on this thread must not outlive it.
    if (t_frame.owner == this) {
        t_frame.reset(nullptr);
    }
}

namespace {

// Candidates heard at once; more waiting connections stay in the listen queue meanwhile.
constexpr std::size_t kMaxCandidates = 16;

} // namespace

// Makes an accepted connection the peer and takes over its socket, closing a previous one. The
// swap happens under setMutex_, so no thread waits on the set while its member changes.
void TCPReceive::AttachPeer(TCPsocket accepted) {
    {
        std::lock_guard<std::mutex> lock(setMutex_);
        TCPsocket previous = peer_.exchange(nullptr);
        if (previous != nullptr) {
            SDLNet_TCP_DelSocket(socketSet_, previous);
            SDLNet_TCP_Close(previous);
        }
        SDLNet_TCP_AddSocket(socketSet_, accepted);
        // Counted before the peer is published: a thread that sees the new socket through an
        // acquire load also sees the new generation.
        peerGeneration_.fetch_add(1, std::memory_order_acq_rel);
        peer_.store(accepted, std::memory_order_release);
    }
    if (socket_diagnostics_requested()) {
        InfoLog("VESTARI_MODEL3_NETBOARD_SOCKET phase=receive-accept result=1 errno=0 error=");
    }
}

// Only the previous hop may take the one peer slot: a stray client would otherwise hold it
// and starve the ring. Every candidate is heard side by side, so strays that came first cost
// the real hop nothing; the hello is read here, before the peer is attached, so no receiving
// thread sees it.
void TCPReceive::ListenLoop() {
    std::vector<Candidate> candidates;
    // Closes the socket but keeps the entry, with a null socket as the mark for removal, so the
    // vector does not change while it is being walked.
    auto refuse = [this](Candidate& c) {
        InfoLog("VESTARI_MODEL3_NETBOARD_SOCKET phase=receive-refuse port=%d reason=hello", port_);
        SDLNet_TCP_Close(c.socket);
        c.socket = nullptr;
    };
    while (listening_.load()) {
        // Paces the loop only while nobody is being heard. With candidates present, the 10 ms
        // socket check further down does it.
        if (candidates.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        // While a peer is attached nothing is accepted: candidates still being heard are turned
        // away, and new connections wait in the listen queue until the peer is gone.
        if (peer_.load(std::memory_order_acquire) != nullptr) {
            for (auto& c : candidates) {
                refuse(c);
            }
            candidates.clear();
            continue;
        }
        while (candidates.size() < kMaxCandidates) {
            // Accepting on an SDL_net listening socket does not block; null means no connection is
            // waiting.
            TCPsocket accepted = SDLNet_TCP_Accept(listenSocket_);
            if (accepted == nullptr) {
                break;
            }
            Consider(accepted, candidates);
            // Without an expectation Consider attaches the connection at once. Accepting another
            // in the same pass would replace and close it.
            if (peer_.load(std::memory_order_acquire) != nullptr) {
                break;
            }
        }
        if (candidates.empty()) {
            continue;
        }
        // Built anew on each pass, since candidates come and go between passes. The readiness mark
        // is kept in the socket itself, so it can still be read after the set is freed.
        SDLNet_SocketSet set = SDLNet_AllocSocketSet(static_cast<int>(candidates.size()));
        if (set == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        for (auto& c : candidates) {
            SDLNet_TCP_AddSocket(set, c.socket);
        }
        const int ready = SDLNet_CheckSockets(set, 10);
        SDLNet_FreeSocketSet(set);
        TCPsocket admitted = nullptr;
        const auto now = std::chrono::steady_clock::now();
        for (auto& c : candidates) {
            // The first match wins. Later candidates in this pass are not read any more, and the
            // next pass refuses them if the new peer is still attached.
            if (admitted == nullptr && ready > 0 && SDLNet_SocketReady(c.socket)) {
                const Hearing h = Hear(c);
                if (h == Hearing::Matched) {
                    admitted = c.socket;
                    // Ownership moves to admitted; the null keeps the socket from being closed
                    // with the candidates.
                    c.socket = nullptr;
                    continue;
                }
                if (h == Hearing::Refused) {
                    refuse(c);
                    continue;
                }
            }
            // Also reached by a candidate that has sent part of the hello. The deadline is fixed
            // at accept time, so sending a byte now and then does not extend it.
            if (now >= c.deadline) {
                refuse(c);
            }
        }
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [](const Candidate& c) { return c.socket == nullptr; }),
                         candidates.end());
        if (admitted != nullptr) {
            AttachPeer(admitted);
        }
    }
    // Candidates still being heard at the stop belong to this loop alone, so they are closed here.
    for (auto& c : candidates) {
        SDLNet_TCP_Close(c.socket);
    }
}

// Replaces the expectation for connections accepted from now on; a candidate already being heard
// keeps the hello it was given. Resolving may take a while, so the new value is built first and
// the lock is held only for the move.
void TCPReceive::ExpectPeer(std::optional<std::string> address, std::vector<std::uint8_t> hello) {
    PeerExpectation expectation;
    expectation.set = true;
    if (address) {
        IPaddress ip{};
        // An address that does not resolve matches nobody.
        expectation.host = SDLNet_ResolveHost(&ip, address->c_str(), 0) == 0 ? ip.host : INADDR_NONE;
    }
    expectation.hello = std::move(hello);
    std::lock_guard<std::mutex> lock(expectMutex_);
    expectation_ = std::move(expectation);
}

void TCPReceive::Consider(TCPsocket accepted, std::vector<Candidate>& candidates) {
    PeerExpectation expectation;
    {
        // Copied out, so the lock is not held while the connection is checked or attached.
        std::lock_guard<std::mutex> lock(expectMutex_);
        expectation = expectation_;
    }
    if (!expectation.set) {
        AttachPeer(accepted);
        return;
    }
    if (expectation.host) {
        const IPaddress* from = SDLNet_TCP_GetPeerAddress(accepted);
        if (from == nullptr || from->host != *expectation.host) {
            InfoLog("VESTARI_MODEL3_NETBOARD_SOCKET phase=receive-refuse port=%d reason=address", port_);
            SDLNet_TCP_Close(accepted);
            return;
        }
    }
    Candidate c;
    c.socket = accepted;
    // The hello in the form it has on the wire. A hello of 5 bytes gives 9 bytes starting 05 00 00
    // 00, and an empty hello still demands the four zero bytes of an empty frame.
    c.wanted.resize(4 + expectation.hello.size());
    const auto length = static_cast<std::uint32_t>(expectation.hello.size());
    for (int i = 0; i < 4; ++i) {
        c.wanted[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((length >> (8 * i)) & 0xFF);
    }
    std::copy(expectation.hello.begin(), expectation.hello.end(), c.wanted.begin() + 4);
    c.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLinkWaitMs);
    candidates.push_back(std::move(c));
}

// What is waiting, compared byte by byte with the hello, so a wrong first frame is refused as
// soon as it differs and nothing after the hello is taken from the stream.
TCPReceive::Hearing TCPReceive::Hear(Candidate& c) {
    // Asks for no more than the rest of the hello: with 9 bytes wanted and 3 matched, at most 6
    // are read. The peer's next frame stays in the socket for Receive().
    std::vector<std::uint8_t> got(c.wanted.size() - c.have);
    const int n = SDLNet_TCP_Recv(c.socket, got.data(), static_cast<int>(got.size()));
    if (n <= 0) {
        return Hearing::Refused;
    }
    for (int i = 0; i < n; ++i) {
        if (got[static_cast<std::size_t>(i)] != c.wanted[c.have + static_cast<std::size_t>(i)]) {
            return Hearing::Refused;
        }
    }
    c.have += static_cast<std::size_t>(n);
    return c.have == c.wanted.size() ? Hearing::Matched : Hearing::Waiting;
}

// Closes the socket only if it is still the attached peer. When two threads find the same
// connection gone, or a new peer has taken its place, the exchange fails and nothing is closed.
void TCPReceive::ClosePeer(TCPsocket peer) {
    std::lock_guard<std::mutex> lock(setMutex_);
    TCPsocket expected = peer;
    if (peer_.compare_exchange_strong(expected, nullptr)) {
        SDLNet_TCP_DelSocket(socketSet_, peer);
        SDLNet_TCP_Close(peer);
    }
}

bool TCPReceive::CheckDataAvailable(int milliseconds) {
    if (peer_.load(std::memory_order_acquire) == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(setMutex_);
    // Looked at again because the peer may have been closed while this thread waited for the lock.
    // The lock is then held through the wait, so attaching or closing a peer can be delayed by up
    // to the given time.
    if (peer_.load(std::memory_order_acquire) == nullptr) {
        return false;
    }
    return SDLNet_CheckSockets(socketSet_, static_cast<Uint32>(milliseconds < 0 ? 0 : milliseconds)) > 0;
}

// Resumes this thread's frame where the last call stopped and returns it once complete. Otherwise
// it returns an empty vector, and the status tells that apart from a frame with no payload. The
// returned reference is to received_, which the next complete frame replaces.
const std::vector<std::uint8_t>& TCPReceive::Receive() {
    TCPsocket peer = peer_.load(std::memory_order_acquire);
    if (peer == nullptr) {
        t_status = kReceiveGone;
        if (t_frame.owner == this) {
            t_frame.reset(nullptr);
        }
        return empty_frame();
    }
    if (t_frame.owner != this) {
        t_frame.reset(this);
    }
    t_status = kReceiveNothingYet;

    auto nothing_waiting = [this]() {
        if (t_pollMode && !CheckDataAvailable(0)) {
            return true;
        }
        if (t_timeoutMs >= 0 && !CheckDataAvailable(t_timeoutMs)) {
            return true;
        }
        return false;
    };
    // The end of the connection, whether closed, failed or out of step: the partial frame goes
    // with it, since its remaining bytes will not come from another connection.
    auto gone = [this, peer]() -> const std::vector<std::uint8_t>& {
        ClosePeer(peer);
        t_frame.reset(nullptr);
        t_status = kReceiveGone;
        return empty_frame();
    };

    // A read may deliver fewer bytes than asked for, so the header can take several reads or
    // several calls.
    while (t_frame.headerRead < 4) {
        if (nothing_waiting()) {
            return empty_frame();
        }
        int got = SDLNet_TCP_Recv(peer, t_frame.header + t_frame.headerRead,
                                  static_cast<int>(4 - t_frame.headerRead));
        if (got <= 0) {
            return gone();
        }
        t_frame.headerRead += static_cast<std::uint64_t>(got);
    }
    // Decoded once per frame, since a resumed call already has expected set. Header 2C 01 00 00
    // gives 0x12C, 300 bytes.
    if (t_frame.expected < 0) {
        std::uint32_t length = static_cast<std::uint32_t>(t_frame.header[0]) |
                               (static_cast<std::uint32_t>(t_frame.header[1]) << 8) |
                               (static_cast<std::uint32_t>(t_frame.header[2]) << 16) |
                               (static_cast<std::uint32_t>(t_frame.header[3]) << 24);
        // Checked before the resize, so an announced length cannot cause a large allocation; 65536
        // still passes, 65537 does not. The connection ends here because without a usable length
        // the start of the next frame is unknown.
        if (length > kLinkFrameMaxPayload) {
            ErrorLog("NetBoard rejected invalid TCP frame size %d", static_cast<int>(length));
            return gone();
        }
        t_frame.expected = static_cast<int>(length);
        t_frame.payload.resize(length);
        t_frame.payloadRead = 0;
    }
    while (t_frame.payloadRead < static_cast<std::uint64_t>(t_frame.expected)) {
        if (nothing_waiting()) {
            return empty_frame();
        }
        int got = SDLNet_TCP_Recv(peer, t_frame.payload.data() + t_frame.payloadRead,
                                  static_cast<int>(static_cast<std::uint64_t>(t_frame.expected) - t_frame.payloadRead));
        if (got <= 0) {
            return gone();
        }
        t_frame.payloadRead += static_cast<std::uint64_t>(got);
    }
    // Swapped, not copied: the payload moves to received_, and the old buffer goes to the frame
    // state, where the reset empties it for reuse.
    received_.swap(t_frame.payload);
    t_frame.reset(nullptr);
    t_status = kReceiveFrame;
    return received_;
}

namespace {

// Copies the frame out for the caller, so it no longer depends on received_. With any other status
// the caller's vector is emptied, and no old frame stays in it.
int finish(const std::vector<std::uint8_t>& result, std::vector<std::uint8_t>* frame) {
    if (t_status == kReceiveFrame) {
        *frame = result;
    } else {
        frame->clear();
    }
    return t_status;
}

} // namespace

int vestari_tcp_receive_frame(TCPReceive* receiver, std::vector<std::uint8_t>* frame) {
    if (receiver == nullptr || frame == nullptr) {
        return kReceiveGone;
    }
    t_pollMode = false;
    t_timeoutMs = -1;
    return finish(receiver->Receive(), frame);
}

// Returns kReceiveNothingYet when the bytes run out; what was read so far stays in this thread's
// state, and the next call goes on from there. The mode is put back afterwards so that a later
// plain Receive() blocks again.
int vestari_tcp_receive_try_frame(TCPReceive* receiver, std::vector<std::uint8_t>* frame) {
    if (receiver == nullptr || frame == nullptr) {
        return kReceiveGone;
    }
    t_pollMode = true;
    t_timeoutMs = -1;
    const auto& result = receiver->Receive();
    t_pollMode = false;
    return finish(result, frame);
}

// The time bounds the wait before each read, not the whole frame, so a frame arriving in pieces
// can take longer in total. A time of zero or less is answered with kReceiveGone without touching
// the socket.
int vestari_tcp_receive_frame_with_timeout(TCPReceive* receiver, std::vector<std::uint8_t>* frame,
                                           int milliseconds) {
    if (receiver == nullptr || frame == nullptr || milliseconds <= 0) {
        return kReceiveGone;
    }
    t_pollMode = false;
    t_timeoutMs = milliseconds;
    const auto& result = receiver->Receive();
    t_timeoutMs = -1;
    int status = finish(result, frame);
    if (status == kReceiveNothingYet) {
        t_frame.reset(nullptr);
        t_status = kReceiveTimedOut;
        status = kReceiveTimedOut;
    }
    return status;
}

int vestari_tcp_receive_frame_within(TCPReceive* receiver, std::vector<std::uint8_t>* frame, int milliseconds,
                                     const std::atomic<bool>& running) {
    if (receiver == nullptr || frame == nullptr || milliseconds <= 0) {
        return kReceiveGone;
    }
    // Short slices so a dropped running flag is seen soon; the socket wait returns at once
    // when bytes arrive, so the slices cost no latency.
    constexpr int kSliceMs = 10;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // Tried before the deadline is looked at, so a frame that has already arrived is returned
        // even when the time is up.
        const int status = vestari_tcp_receive_try_frame(receiver, frame);
        if (status != kReceiveNothingYet) {
            return status;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || !running.load(std::memory_order_acquire)) {
            if (t_frame.owner == receiver) {
                t_frame.reset(nullptr);
            }
            t_status = kReceiveTimedOut;
            frame->clear();
            return kReceiveTimedOut;
        }
        // Rounded up, so a remainder of 0.3 ms waits 1 ms instead of spinning with 0. With 25 ms
        // left and no bytes arriving, the waits are about 10, 10 and 5 ms.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        receiver->CheckDataAvailable(static_cast<int>(left < kSliceMs ? left : kSliceMs));
    }
}

// Puts the thread's mode and status back to their initial values even when the partial frame
// belongs to another receiver and is kept.
void vestari_tcp_receive_reset_frame(TCPReceive* receiver) {
    if (receiver == nullptr || t_frame.owner == receiver) {
        t_frame.reset(nullptr);
    }
    t_pollMode = false;
    t_timeoutMs = -1;
    t_status = kReceiveGone;
}

int vestari_tcp_receive_status() { return t_status; }

} // namespace vestari
