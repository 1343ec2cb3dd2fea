// Halcyra's side of the Model 3 runtime: the mapped frame file ringhost writes ("model3-shared-state.mmap",
// a 64-byte header then the pixels) and the NVRAM block file handed between runs. A header that lies about
// sizes must give an error or no frame, never a read outside the mapping.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "model3/Model3MappedFrameTransport.h"
#include "model3/Model3NVRAM.h"
#include "platform/Error.h"

using namespace vestari;
namespace fs = std::filesystem;

namespace {

const fs::path& mappedFile() {
    static const fs::path path = [] {
        auto file = fs::temp_directory_path() / ("vestari-model3-fuzz-" + std::to_string(::getpid()) + ".mmap");
        std::atexit([] {
            std::error_code ec;
            fs::remove(fs::temp_directory_path() / ("vestari-model3-fuzz-" + std::to_string(::getpid()) + ".mmap"), ec);
        });
        return file;
    }();
    return path;
}

void checkFrame(const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(mappedFile().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) __builtin_trap();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) __builtin_trap();
        done += std::size_t(n);
    }
    ::close(fd);
    Model3MappedFrameTransport transport(mappedFile());
    try {
        if (auto frame = transport.read(std::nullopt)) {
            if (frame->width <= 0 || frame->height <= 0) __builtin_trap();
            if (frame->pixels->size() < std::size_t(frame->width) * std::size_t(frame->height) * 4) __builtin_trap();
            (void)transport.read(frame->frameIndex);
        }
        transport.setInputWord(0x12345678);
    } catch (const Error&) {
    }
}

void checkNVRAM(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, data + size);
    if (auto range = Model3NVRAMBlockFile::eepromRegisterRange(bytes)) {
        if (range->second != 128 || range->first > bytes.size() || bytes.size() - range->first < range->second)
            __builtin_trap();
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto decoded = Model3NVRAMBlockFile::dataFromHex(text)) {
        if (decoded->size() * 2 != size) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkFrame(data, size);
    checkNVRAM(data, size);
    return 0;
}
