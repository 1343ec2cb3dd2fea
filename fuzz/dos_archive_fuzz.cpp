// DOS game archives (anything libarchive reads) and firmware archives. An archive either extracts wholly
// inside its destination, as plain files and folders, or is refused with its error; a firmware archive is
// recognised only by a name its directory really holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "library/model/ConsoleKind.h"
#include "library/store/DOSArchiveExtractor.h"
#include "library/store/DOSPathSafety.h"
#include "library/store/FlycastFirmware.h"
#include "fuzz/FuzzScratch.h"
#include "platform/Error.h"
#include "platform/FileOperations.h"

using namespace vestari;
namespace fs = std::filesystem;

namespace {

const fs::path& scratch() { return fuzz_scratch("dos-archive"); }

void checkExtract(const Bytes& bytes) {
    const fs::path archive = scratch() / "game.zip";
    const fs::path destination = scratch() / "out";
    std::error_code ec;
    fs::remove_all(destination, ec);
    FileOperations::real().writeFileAtomically(archive, bytes);
    DOSArchiveLimits limits;
    limits.entryCount = 64;
    limits.fileSize = 1 << 20;
    limits.totalSize = 1 << 20;
    try {
        DOSArchiveExtractor::extract(archive, destination, FileOperations::real(), limits);
    } catch (const Error&) {
    }
    // Whatever landed, also after a refusal, lies inside the destination and is no link or device.
    if (!fs::exists(destination)) return;
    for (const auto& entry : fs::recursive_directory_iterator(destination)) {
        const auto inside = entry.path().lexically_relative(destination);
        if (inside.empty() || *inside.begin() == "..") __builtin_trap();
        const auto status = entry.symlink_status();
        if (!fs::is_regular_file(status) && !fs::is_directory(status)) __builtin_trap();
    }
    // Nothing escaped next to it.
    for (const auto& entry : fs::directory_iterator(scratch()))
        if (entry.path() != archive && entry.path() != destination) __builtin_trap();
}

void checkFirmware(const Bytes& bytes) {
    for (const ConsoleKind console : {ConsoleKind::naomi, ConsoleKind::naomi2})
        (void)flycast_firmware::archiveNamesEntry(bytes, flycast_firmware::recognizedBIOSNames(console));
    (void)flycast_firmware::archiveNamesEntry(bytes, flycast_firmware::atomiswaveBIOSNames());
}

void checkListingLine(const Bytes& bytes) {
    const std::string line(bytes.begin(), bytes.end());
    try {
        const std::string path = DOSPathSafety::decodedArchiveListingPath(line);
        const std::string normalized = DOSPathSafety::normalizedRelativePath(path);
        const auto url = DOSPathSafety::resolvedURL(normalized, "/dos");
        const auto inside = url.lexically_normal().lexically_relative("/dos");
        if (inside.empty() || *inside.begin() == "..") __builtin_trap();
    } catch (const Error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, data + size);
    checkExtract(bytes);
    checkFirmware(bytes);
    checkListingLine(bytes);
    return 0;
}
