#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "library/store/ROMLibraryStore.h"
#include "support/TestSupport.h"

namespace vestari::testing {

// A storage root of its own under a temporary home, and a store over it at a fixed time stamp.
class StoreTest : public ::testing::Test {
protected:
    StoreTest() : root_("VESTARI_APP_SUPPORT_DIRECTORY", (home_.path() / "support").string()) {}

    std::filesystem::path root() const { return home_.path() / "support"; }
    std::filesystem::path roms() const { return root() / "ROMs"; }
    std::filesystem::path source(const std::string& name) const { return home_.path() / "picked" / name; }

    std::unique_ptr<ROMLibraryStore> makeStore(FileOperations& operations = FileOperations::real()) {
        auto store = std::make_unique<ROMLibraryStore>(operations);
        store->setUnixTimeSource([] { return std::int64_t{1700000000}; });
        return store;
    }

    ScopedHome home_;
    ScopedEnv root_;
};

// A ZIP archive in memory: (name, content, deflated?) in order.
Bytes make_zip(const std::vector<std::tuple<std::string, std::string, bool>>& entries);

// A ZIP as streaming tools write it: general-purpose flag bit 3, zeros for the CRC and sizes in each local
// header, the real values in a data descriptor after the data and in the central directory. Deflated entries.
// centralCRCDelta alters the CRC the central directory gives for every entry.
Bytes make_streamed_zip(const std::vector<std::pair<std::string, std::string>>& entries, bool signedDescriptors = true,
                        std::uint32_t centralCRCDelta = 0);

// A 2048 x 2048 one-bit bitmap as the PC-98 core takes for its font.
Bytes pc98_font_bitmap();

// A FAT floppy whose root holds IO.SYS, MSDOS.SYS and COMMAND.COM, behind an FDI header of headerSize bytes.
Bytes dos_system_disk(std::uint32_t headerSize = 0);

// data plus four bytes chosen so that its CRC-32 becomes target.
Bytes with_crc32(Bytes data, std::uint32_t target);

} // namespace vestari::testing
