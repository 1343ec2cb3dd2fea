#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Bytes.h"

// PC-98 disk images held in memory (HDI container, partition table, FAT volume), shared by the library store and
// the PC-98 core so that both judge a disk alike.
namespace vestari {

// Little-endian fields of an image held in memory; none for a negative offset or a field that
// would pass the end.
std::optional<std::uint16_t> littleEndianUInt16(const Bytes& data, std::int64_t offset);
std::optional<std::uint32_t> littleEndianUInt32(const Bytes& data, std::int64_t offset);
// Writes four bytes; false (nothing written) when they would not fit.
bool writeLittleEndianUInt32(Bytes& data, std::uint32_t value, std::int64_t offset);

// The header of a hard-disk image in the HDI container.
struct PC98HDILayout {
    std::uint32_t headerSize = 0; // the disk's sector 0 starts here
    std::uint32_t sectorSize = 0;
    std::uint32_t sectorsPerTrack = 0;
    std::uint32_t heads = 0;

    // None unless the header's fields describe a disk that the file can hold at least two sectors of.
    static std::optional<PC98HDILayout> make(const Bytes& data);
};

// The MS-DOS entry of the PC-98 partition table (the disk's sector 1).
struct PC98DOSPartition {
    std::uint8_t flags = 0;          // bit 7: bootable
    std::uint16_t startingCylinder = 0;
    // header size + cylinder × heads × sectors per track × sector size; none when that overflows.
    std::optional<std::int64_t> bootOffset;

    bool isBootable() const { return (flags & 0x80) != 0; }
    // The first entry whose 16-byte name holds "MS-DOS".
    static std::optional<PC98DOSPartition> find(const Bytes& data, const PC98HDILayout& layout);
};

// The FAT volume behind a boot sector (BIOS parameter block).
namespace PC98FATVolume {

struct Layout {
    std::int64_t rootDirectoryOffset = 0;
    std::int64_t rootEntryCount = 0;
    std::int64_t dataAreaOffset = 0; // where the root directory ends
    std::int64_t clusterSize = 0;
};

// The root directory's bytes; none when the parameters are out of range or it passes the end.
std::optional<Bytes> rootDirectory(const Bytes& data, std::int64_t bootOffset);
// The volume's layout (checked differently from rootDirectory: no multiple-of-128 rule, no upper
// bound on root entries, sectors per cluster not 0).
std::optional<Layout> layout(const Bytes& data, std::int64_t bootOffset);
// An 11-byte name ("AUTOEXECBAT") in a live entry of a directory.
bool containsDirectoryEntry(const Bytes& directory, const std::string& name);
// The names a DOS system disk's root must hold: "IO      SYS", "MSDOS   SYS", "COMMAND COM".
const std::array<const char*, 3>& systemFileNames();
// True when a FAT volume at byte 0, or at the offset in the little-endian 32-bit word at byte 8 (not 0, inside
// the data), has a root directory holding all system files, case included. Never fails. The store's firmware
// import and the PC-98 core both decide with this one check.
bool isBootableDOSSystemDisk(const Bytes& data);
// Overwrites the first cluster of a root file with `contents` and sets its size; false (image
// unchanged) when there is no such file, its cluster is below 2, smaller than the contents or
// not wholly inside the image.
bool replaceRootFile(const std::string& name, const Bytes& contents, Bytes& image);

} // namespace PC98FATVolume

} // namespace vestari
