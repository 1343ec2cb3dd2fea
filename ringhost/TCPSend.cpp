#include "ringhost/TCPSend.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <vector>

#include "ringhost/LinkLog.h"
#include "ringhost/SocketDiagnostics.h"

namespace vestari {

namespace {

thread_local std::vector<std::uint8_t> t_sendBuffer;
thread_local const TCPSend* t_lastConnecting = nullptr;
thread_local unsigned long long t_attempts = 0;

} // namespace

TCPSend::TCPSend(std::string address, std::uint16_t port) : address_(std::move(address)), port_(port) {
    // SDL_net sends without MSG_NOSIGNAL: a next hop that went away must fail the send,
    // not end the process.
    static std::once_flag ignorePipe;
    std::call_once(ignorePipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    SDLNet_Init();
}

TCPSend::~TCPSend() {
    static const bool diagnostics = socket_diagnostics_requested();
    if (diagnostics) {
        InfoLog("VESTARI_MODEL3_NETBOARD_SOCKET phase=send-close reason=destructor connected=%d",
                socket_ != nullptr ? 1 : 0);
    }
    if (socket_ != nullptr) {
        SDLNet_TCP_Close(socket_);
        socket_ = nullptr;
    }
    if (t_lastConnecting == this) {
        t_lastConnecting = nullptr;
    }
    SDLNet_Quit();
}

bool TCPSend::Connect() {
    static const bool diagnostics = socket_diagnostics_requested();
    if (t_lastConnecting != this) {
        t_lastConnecting = this;
        t_attempts = 0;
    }
    ++t_attempts;
    const bool first = t_attempts == 1;

    IPaddress ip{};
    int resolved = SDLNet_ResolveHost(&ip, address_.c_str(), port_);
    if (diagnostics && first) {
        if (resolved == 0) {
            InfoLog("VESTARI_MODEL3_NETBOARD_SOCKET phase=send-resolve address=%s port=%d attempt=%llu result=%d "
                    "errno=%d error=%s",
                    address_.c_str(), port_, 1ULL, 0, 0, "");
        } else {
            InfoLog("VESTARI_MODEL3_NETBOARD_SOCKET phase=send-resolve address=%s port=%d attempt=%llu result=%d "
                    "errno=%d error=%s",
                    address_.c_str(), port_, 1ULL, resolved, errno, SDLNet_GetError());
        }
    }
    if (resolved == 0 && socket_ == nullptr) {
        socket_ = SDLNet_TCP_Open(&ip);
        if (socket_ != nullptr) {
            if (diagnostics) {
                InfoLog("VESTARI_MODEL3_NETBOARD_SOCKET phase=send-connect address=%s port=%d attempt=%llu result=1 "
                        "errno=0 error=",
                        address_.c_str(), port_, t_attempts);
            }
        } else if (diagnostics && first) {
            ErrorLog("VESTARI_MODEL3_NETBOARD_SOCKET phase=send-connect address=%s port=%d attempt=%llu result=0 "
                     "errno=%d error=%s",
                     address_.c_str(), port_, 1ULL, errno, SDLNet_GetError());
        }
    }
    return socket_ != nullptr;
}

bool TCPSend::Send(const void* data, int length) {
    if (socket_ == nullptr) {
        return false;
    }
    if (data == nullptr && length > 0) {
        // Announcing bytes that never follow would put the peer's stream out of step.
        return false;
    }
    // A negative length announces its bit pattern (the receiver refuses it) and carries no payload.
    const std::uint32_t word = static_cast<std::uint32_t>(length);
    t_sendBuffer.resize(4);
    t_sendBuffer[0] = static_cast<std::uint8_t>(word & 0xFF);
    t_sendBuffer[1] = static_cast<std::uint8_t>((word >> 8) & 0xFF);
    t_sendBuffer[2] = static_cast<std::uint8_t>((word >> 16) & 0xFF);
    t_sendBuffer[3] = static_cast<std::uint8_t>((word >> 24) & 0xFF);
    if (data != nullptr && length >= 1) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        t_sendBuffer.insert(t_sendBuffer.end(), bytes, bytes + length);
    }
    const int total = static_cast<int>(t_sendBuffer.size());
    const int sent = SDLNet_TCP_Send(socket_, t_sendBuffer.data(), total);
    if (sent < total) {
        SDLNet_TCP_Close(socket_);
        socket_ = nullptr;
        return false;
    }
    return true;
}

} // namespace vestari
