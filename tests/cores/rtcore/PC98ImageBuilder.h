/*
 * Builds the byte images that the disk tests feed to the validator. A FAT spec becomes a volume
 * with boot sector, root directory and file contents; an HDI spec wraps such a volume in a header
 * and a partition table. The defaults describe a disk with good geometry, and a test changes
 * single fields to break one property at a time. The writers do no bounds checks, so a spec has to
 * stay consistent with itself.
 */
#pragma once
// Small PC-98 disk images built in memory: an HDI container with a partition table and a FAT
// volume, or a bare FAT floppy.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Bytes.h"

namespace vestari::testing {

// The name is copied without padding or cutting, so it must be exactly 11 bytes; a longer one
// would run into the entry's other fields. Contents should fit in one cluster, since no chain is
// written to the FAT.
struct FATFile {
    std::string name; // 11 bytes, "AUTOEXECBAT"
    std::uint16_t cluster = 0;
    std::string contents;
};

// With the defaults the root directory starts at 512 * (2 + 1) = 1536, the data at 2048, and the
// volume is 6144 bytes long.
struct FATSpec {
    std::uint16_t bytesPerSector = 512;
    std::uint8_t sectorsPerCluster = 1;
    std::uint16_t reservedSectors = 1;
    std::uint8_t fatCount = 2;
    std::uint16_t rootEntries = 16;
    std::uint16_t sectorsPerFAT = 1;
    std::uint32_t clusters = 8;
    std::vector<FATFile> files;
};

// Little-endian, low byte first. The caller must make sure that at + 1 is inside the buffer.
inline void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A FAT volume starting with its boot sector.
inline Bytes fat_volume(const FATSpec& s) {
    const std::size_t rootOffset = std::size_t(s.bytesPerSector) * (s.fatCount * s.sectorsPerFAT + s.reservedSectors);
    const std::size_t dataOffset = rootOffset + std::size_t(s.rootEntries) * 32;
    const std::size_t clusterSize = std::size_t(s.sectorsPerCluster) * s.bytesPerSector;
    Bytes v(dataOffset + clusterSize * s.clusters, 0);
    v[0] = 0xEB;
    put16(v, 11, s.bytesPerSector);
    v[13] = s.sectorsPerCluster;
    put16(v, 14, s.reservedSectors);
    v[16] = s.fatCount;
    put16(v, 17, s.rootEntries);
    put16(v, 22, s.sectorsPerFAT);
    for (std::size_t i = 0; i < s.files.size(); ++i) {
        const auto& f = s.files[i];
        // Leaving entry 0 free means 16 root entries hold at most 15 files, and that readers must
        // skip an empty first entry.
        const std::size_t entry = rootOffset + 32 * (i + 1); // entry 0 is left free
        std::copy(f.name.begin(), f.name.end(), v.begin() + entry);
        put16(v, entry + 26, f.cluster);
        put32(v, entry + 28, static_cast<std::uint32_t>(f.contents.size()));
        // Data clusters count from 2. A file with cluster 0 or 1, or one past the end, keeps its
        // directory entry and size but gets no contents, which the tests use for an AUTOEXEC that
        // can't be written.
        if (f.cluster >= 2 && std::uint32_t(f.cluster - 2) < s.clusters)
            std::copy(f.contents.begin(), f.contents.end(), v.begin() + dataOffset + (f.cluster - 2) * clusterSize);
    }
    return v;
}

// The order matters: tests delete the first entry to lose IO.SYS and pop the last to lose
// AUTOEXEC.BAT.
inline std::vector<FATFile> system_files() {
    return {{"IO      SYS", 2, "io"}, {"MSDOS   SYS", 3, "dos"}, {"COMMAND COM", 4, "command"},
            {"AUTOEXECBAT", 5, "@echo off\r\n"}};
}

struct HDISpec {
    std::uint32_t headerSize = 4096;
    std::uint32_t sectorSize = 512;
    std::uint32_t sectorsPerTrack = 8;
    std::uint32_t heads = 2;
    std::uint16_t startingCylinder = 1;
    std::uint8_t flags = 0x80;
    std::string partitionName = "MS-DOS 6.20";
    FATSpec volume;
};

inline Bytes hdi_image(const HDISpec& s) {
    const Bytes volume = fat_volume(s.volume);
    // By default 4096 + 1 * 2 * 8 * 512 = 12288.
    const std::size_t boot = s.headerSize + std::size_t(s.startingCylinder) * s.heads * s.sectorsPerTrack * s.sectorSize;
    // At least two sectors follow the header, so the partition table in the second one fits even
    // when the volume ends earlier.
    Bytes image(std::max(boot + volume.size(), std::size_t(s.headerSize) + 2 * s.sectorSize), 0);
    put32(image, 8, s.headerSize);
    put32(image, 16, s.sectorSize);
    put32(image, 20, s.sectorsPerTrack);
    put32(image, 24, s.heads);
    const std::size_t table = s.headerSize + s.sectorSize;
    image[table + 32] = s.flags; // the second entry: the first is some other system's
    put16(image, table + 32 + 6, s.startingCylinder);
    std::copy(s.partitionName.begin(), s.partitionName.end(), image.begin() + table + 32 + 16);
    const std::string other = "PC-UX";
    std::copy(other.begin(), other.end(), image.begin() + table + 16);
    // Copied last: with starting cylinder 0 the volume covers the partition table written above.
    if (boot + volume.size() <= image.size()) std::copy(volume.begin(), volume.end(), image.begin() + boot);
    return image;
}

} // namespace vestari::testing
