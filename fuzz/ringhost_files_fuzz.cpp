// ringhost's own files: the user's "Supermodel.ini" read through the host's configuration layers, and the
// NVRAM block file read block by block as the machine loads it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/FuzzScratch.h"
#include "ringhost/CBlockFile.h"
#include "ringhost/TarnixHost.h"

using namespace vestari;
namespace fs = std::filesystem;

namespace {

// Built once, on first use. The Config subfolder has to exist before put() runs, since an ofstream
// creates files but not missing folders.
const fs::path& scratch() {
    static const fs::path folder = [] {
        const fs::path path = fuzz_scratch("ringhost");
        fs::create_directories(path / "Config");
        return path;
    }();
    return folder;
}

// Every input reuses the same paths, so truncation keeps a 10-byte input from inheriting the tail
// of an earlier 100-byte one. The stream closes on return, before a reader opens the file.
void put(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

void checkIni(const std::uint8_t* data, std::size_t size) {
    put(scratch() / "Config" / "Supermodel.ini", data, size);
    // A new host for each input, so settings held in the object don't carry over to the next.
    TarnixHost host;
    host.SetUserDataRoot(scratch().string());
    host.ApplyIniOverrides("daytona2");
    host.ApplyGameHardOverrides("daytona2");
}

void checkBlocks(const std::uint8_t* data, std::size_t size) {
    const fs::path file = scratch() / "game.nv";
    put(file, data, size);
    CBlockFile blocks;
    if (!blocks.Load(file.string())) return;
    for (const char* name : {"93C46", "Backup RAM", "Tarnix NVRAM State", "NetBoard"}) {
        if (!blocks.FindBlock(name)) continue;
        std::uint8_t word[4];
        // One byte more than the whole file: a 100-byte input makes the last read ask for 101,
        // more than a block stored in it can supply.
        std::vector<std::uint8_t> all(size + 1);
        (void)blocks.Read(word, sizeof word);
        std::string text;
        (void)blocks.ReadString(text);
        (void)blocks.Read(all.data(), all.size());
        (void)blocks.BlocksAfterCurrent();
    }
}

} // namespace

// Neither check compares results; an input fails only by a crash, a sanitizer report or an
// escaping exception.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkIni(data, size);
    checkBlocks(data, size);
    return 0;
}
