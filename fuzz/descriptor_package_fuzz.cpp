// Descriptor packages as a user's folder holds them: a playlist or table of contents naming its tracks,
// imported into a scratch library. Every name is refused or stays inside the package, a link in the
// source folder never becomes a link in the library, and nothing is written outside the library's folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "fuzz/PackageNameCheck.h"
#include "library/store/ROMLibraryStore.h"
#include "fuzz/FuzzScratch.h"
#include "platform/Error.h"
#include "platform/FileOperations.h"

using namespace vestari;
namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
    static const fs::path folder = [] {
        const fs::path path = fuzz_scratch("descriptor");
        fs::create_directories(path / "source");
        std::ofstream(path / "source" / "track01.bin") << std::string(2352, '\1');
        std::ofstream(path / "source" / "track02.bin") << std::string(2352, '\2');
        std::ofstream(path / "outside.bin") << "outside";
        fs::create_symlink(path / "outside.bin", path / "source" / "link.bin");
        ::setenv("VESTARI_APP_SUPPORT_DIRECTORY", (path / "library").c_str(), 1);
        return path;
    }();
    return folder;
}

void checkLibrary(const fs::path& library) {
    if (!fs::exists(library)) return;
    for (const auto& entry : fs::recursive_directory_iterator(library)) {
        const auto inside = entry.path().lexically_relative(library);
        if (inside.empty() || *inside.begin() == "..") __builtin_trap();
        if (entry.is_symlink()) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const fs::path& root = scratch();
    static const char* const kinds[] = {"game.m3u", "game.toc", "game.cue", "game.gdi"};
    const fs::path descriptor = root / "source" / kinds[data[0] % 4];
    const Bytes text(data + 1, data + size);
    std::error_code ec;
    fs::remove_all(root / "library", ec);
    FileOperations::real().writeFileAtomically(descriptor, text);
    {
        ROMLibraryStore store;
        try {
            for (const auto& name : store.pcfxDescriptorDependencies(descriptor)) checkStaysInside(name);
        } catch (const Error&) {
        }
        try {
            (void)store.importROM(descriptor);
        } catch (const Error&) {
        }
    }
    fs::remove(descriptor, ec);
    checkLibrary(root / "library");
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().filename() != "source" && entry.path().filename() != "library" &&
            entry.path().filename() != "outside.bin")
            __builtin_trap();
    return 0;
}
