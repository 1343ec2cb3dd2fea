// The Flycast hand-off as the runtime hands it over: the frame metadata file, the input sidecar, one service
// message (header, payload and a few descriptors) through the session's own dispatch, and the 64-byte
// frame-control file read against the surface ring that message may have prepared.
#define _GNU_SOURCE 1
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "flycast/DreamcastInput.h"
#include "flycast/FlycastServiceClientReceiver.h"
#include "flycast/FlycastServiceFrameControl.h"
#include "flycast/FlycastServiceProtocol.h"
#include "flycast/FlycastServiceSharedMemorySession.h"
#include "flycast/FlycastSharedMemoryFrameReader.h"
#include "platform/Error.h"
#include "platform/IpcConnection.h"
#include "platform/Json.h"

using namespace vestari;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<FlycastServiceFrameControl> frameControl() {
    static const auto control = [] {
        const auto folder = fs::temp_directory_path() / ("vestari-flycast-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        auto made = std::make_shared<FlycastServiceFrameControl>(folder / FlycastServiceFrameControl::fileName);
        std::error_code ec;
        fs::remove_all(folder, ec); // the mapping stays
        return made;
    }();
    return control;
}

// A surface as the service makes one: a memfd of 64 × 64 pixels, sealed against resizing when asked.
int surface(bool sealed) {
    const int fd = ::memfd_create("fuzz-surface", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ::ftruncate(fd, 64 * 256) != 0) __builtin_trap();
    if (sealed && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) __builtin_trap();
    return fd;
}

void checkMessage(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const std::size_t count = data[0] % 5;
    const bool sealed = (data[0] & 0x80) == 0;
    auto [ours, theirs] = IpcConnection::socketPair();
    std::vector<int> fds;
    for (std::size_t i = 0; i < count; ++i) fds.push_back(surface(sealed));
    iovec part{const_cast<std::uint8_t*>(data + 1), size - 1};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(4 * sizeof(int))];
    if (count) {
        header.msg_control = control;
        header.msg_controllen = CMSG_SPACE(count * sizeof(int));
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(count * sizeof(int));
        std::memcpy(CMSG_DATA(c), fds.data(), count * sizeof(int));
    }
    const bool sent = ::sendmsg(theirs.get(), &header, MSG_NOSIGNAL) >= 0;
    for (int fd : fds) ::close(fd);
    theirs.reset();

    FlycastServiceClientReceiver receiver(frameControl());
    if (sent) {
        IpcConnection connection(std::move(ours));
        IpcEnd end{};
        if (auto message = connection.receive(flycast_service::clientRules(), &end))
            FlycastServiceSharedMemorySession::dispatchServiceMessage(std::move(*message), receiver, [](IpcMessage) {});
    }
    // The newest frame as the frame-control file announces it, over whatever ring was accepted.
    std::uint8_t* mapping = frameControl()->mapping();
    std::memset(mapping, 0, FlycastServiceFrameControl::byteCount);
    std::memcpy(mapping, data + 1, std::min(size - 1, FlycastServiceFrameControl::byteCount));
    (void)frameControl()->snapshot();
    (void)receiver.latestSharedSurfaceFrame();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes body(data, data + size);
    try {
        (void)FlycastSharedMemoryFrameMetadata::decode(body);
    } catch (const Error&) {
    }
    try {
        const auto state = json_parse(body).get<DreamcastInputSidecarState>();
        if (json_parse(state.encoded()).get<DreamcastInputSidecarState>() != state) __builtin_trap();
    } catch (const Error&) {
    }
    checkMessage(data, size);
    return 0;
}
