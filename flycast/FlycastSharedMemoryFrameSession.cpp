/*
 * Provides the timing rules that session starts are built on, and the file helpers shared by
 * sessions that exchange frames through files. The timing methods read the start's stop token and
 * optional deadline, so both must be set before a start begins. The helpers treat an unreadable
 * metadata or log file as an ordinary empty answer, while a folder that cannot be created or a
 * frame that cannot be read is reported by throwing.
 */
#include "flycast/FlycastSharedMemoryFrameSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "platform/Environment.h"
#include "platform/FileOperations.h"

namespace fs = std::filesystem;

namespace vestari {

bool FlycastSharedMemoryFrameSession::pauseUnlessCancelled(double seconds) const {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is constantly false and nobody can notify this local condition, so only the
    // timeout or a stop request ends the wait. With a default token this is a plain sleep.
    wake.wait_for(lock, startStopToken_, std::chrono::duration<double>(seconds), [] { return false; });
    // Asks the token rather than the wait's result, so a stop that arrives just as the time runs
    // out still counts as cancelled.
    return !startStopToken_.stop_requested();
}

double FlycastSharedMemoryFrameSession::withinStartDeadline(double seconds) const {
    if (!startDeadline_) return seconds;
    const double left = std::chrono::duration<double>(*startDeadline_ - std::chrono::steady_clock::now()).count();
    // With 1.5 s left, a wait of 5 becomes 1.5 and a wait of 1 stays 1; a deadline already passed
    // gives 0. The argument must not be negative, since clamp needs its bounds in order.
    return std::clamp(left, 0.0, seconds);
}

bool FlycastSharedMemoryFrameSession::attemptFitsStartDeadline(double pauseSeconds) const {
    if (!startDeadline_) return true;
    // The pause and the full first-frame wait must both fit: a pause of 1 s before a wait of 12 s
    // needs at least 13 s left.
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(pauseSeconds + firstFrameWaitSeconds())) <=
           *startDeadline_;
}

} // namespace vestari

namespace vestari::flycast_frame_session {

void prepareDirectories(const FlycastHostSessionRequest& request) {
    for (const fs::path& folder : {request.homeDirectory / "Library/Application Support/Flycast/data",
                                   request.logDirectory, request.sharedMemoryDirectory}) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        // A folder that already exists sets no error, so repeated starts pass through here.
        if (ec) throw FileOperationError("createDirectory", folder, ec.message());
    }
}

std::optional<std::uint64_t> latestFrameIndex(const fs::path& metadataURL) {
    // Polled at frame rate or faster: one open, one fstat and one read. Only a regular file is read: a FIFO
    // at the path would block the frame loop.
    int fd = ::open(metadataURL.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    char buffer[4096];
    Bytes bytes;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the loop just as end of file does; whatever was gathered then has to
        // pass decoding.
        if (n <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    try {
        return FlycastSharedMemoryFrameMetadata::decode(bytes).frameIndex;
    } catch (const std::exception&) {
        // Metadata caught half written fails to decode and counts as no frame yet, so a polling
        // caller can simply ask again.
        return std::nullopt;
    }
}

std::string logText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool usesMappedTextureTransport() { return !env_flag_is_one("VESTARI_FLYCAST_DISABLE_MMAP_METAL"); }

FlycastSharedMemoryFrameReadResult readFrame(const fs::path& frameURL, const fs::path& metadataURL,
                                             FlycastMappedFramePool& pool) {
    // The final argument demands non-zero color bytes, so an all-black frame is refused on both
    // the mapped and the copied way.
    return FlycastSharedMemoryFrameReader::readFrame(frameURL, metadataURL,
                                                     usesMappedTextureTransport() ? &pool : nullptr, true);
}

} // namespace vestari::flycast_frame_session
