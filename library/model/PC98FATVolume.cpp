/*
 * Reads disk images held in memory, from the HDI header through the partition table and boot
 * sector to the FAT root directory. Offsets are signed 64-bit byte positions, so a sum or product
 * that could leave that range goes through add or mul and turns into none. PC98HDILayout::make
 * comes before PC98DOSPartition::find, which needs its geometry, and a bootOffset found there can
 * go to rootDirectory or layout. isBootableDOSSystemDisk and replaceRootFile skip the partition
 * table and try the offsets from candidate_boot_offsets instead.
 */
#include "library/model/PC98FATVolume.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace vestari {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// a × b and a + b without wrapping: none on overflow past the signed 64-bit range.
std::optional<std::int64_t> mul(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}
std::optional<std::int64_t> add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (a < 0 || b < 0 || __builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// Clamped to kMax so that the cast to a signed value cannot turn negative.
std::int64_t size_of(const Bytes& data) { return static_cast<std::int64_t>(std::min<std::size_t>(data.size(), kMax)); }

// A range ending exactly at the last byte fits; a negative argument or a sum that overflows does
// not.
bool fits(const Bytes& data, std::int64_t offset, std::int64_t length) {
    const auto end = add(offset, length);
    return end && *end <= size_of(data);
}

// The boot offsets a system disk may have: 0, and the HDI header size when the image is one.
std::vector<std::int64_t> candidate_boot_offsets(const Bytes& data) {
    std::vector<std::int64_t> offsets{0};
    // Byte 8 is where an HDI header keeps its own size. A plain image can hold anything there, so
    // this is only a candidate: 0 is already in the list, and a value at or past the end is
    // dropped.
    if (auto header = littleEndianUInt32(data, 8); header && *header != 0 && *header < data.size())
        offsets.push_back(*header);
    return offsets;
}

struct BPB {
    std::int64_t bytesPerSector, sectorsPerCluster, reservedSectors, fatCount, rootEntries, sectorsPerFAT;
};

std::optional<BPB> read_bpb(const Bytes& data, std::int64_t boot) {
    // The highest byte read below is 23, so checking 32 bytes once covers all the unchecked
    // indexing.
    if (boot < 0 || !fits(data, boot, 32)) return std::nullopt;
    const auto at = [&](std::int64_t off) { return static_cast<std::size_t>(boot + off); };
    BPB b;
    b.bytesPerSector = data[at(11)] | (data[at(12)] << 8);
    b.sectorsPerCluster = data[at(13)];
    b.reservedSectors = data[at(14)] | (data[at(15)] << 8);
    b.fatCount = data[at(16)];
    b.rootEntries = data[at(17)] | (data[at(18)] << 8);
    b.sectorsPerFAT = data[at(22)] | (data[at(23)] << 8);
    return b;
}

// Root directory offset for a boot sector, checked.
std::optional<std::int64_t> root_offset(std::int64_t boot, const BPB& b) {
    // The plain product cannot overflow: fatCount comes from one byte and sectorsPerFAT from two.
    // With 1024-byte sectors, 1 reserved sector and 2 FATs of 2 sectors, the root starts 1024 × 5
    // = 5120 bytes after boot.
    const auto sectors = add(b.fatCount * b.sectorsPerFAT, b.reservedSectors);
    if (!sectors) return std::nullopt;
    const auto bytes = mul(b.bytesPerSector, *sectors);
    return bytes ? add(boot, *bytes) : std::nullopt;
}

} // namespace

std::optional<std::uint16_t> littleEndianUInt16(const Bytes& data, std::int64_t offset) {
    if (offset < 0 || !fits(data, offset, 2)) return std::nullopt;
    const auto o = static_cast<std::size_t>(offset);
    return static_cast<std::uint16_t>(data[o] | (data[o + 1] << 8));
}

std::optional<std::uint32_t> littleEndianUInt32(const Bytes& data, std::int64_t offset) {
    if (offset < 0 || !fits(data, offset, 4)) return std::nullopt;
    const auto o = static_cast<std::size_t>(offset);
    // The bytes are widened before the shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return std::uint32_t(data[o]) | (std::uint32_t(data[o + 1]) << 8) | (std::uint32_t(data[o + 2]) << 16) |
           (std::uint32_t(data[o + 3]) << 24);
}

bool writeLittleEndianUInt32(Bytes& data, std::uint32_t value, std::int64_t offset) {
    if (offset < 0 || !fits(data, offset, 4)) return false;
    for (int i = 0; i < 4; ++i) data[static_cast<std::size_t>(offset) + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return true;
}

std::optional<PC98HDILayout> PC98HDILayout::make(const Bytes& data) {
    // The last field, heads, ends at byte 28, so after this check the four reads below can be
    // dereferenced.
    if (data.size() < 28) return std::nullopt;
    PC98HDILayout l;
    l.headerSize = *littleEndianUInt32(data, 8);
    l.sectorSize = *littleEndianUInt32(data, 16);
    l.sectorsPerTrack = *littleEndianUInt32(data, 20);
    l.heads = *littleEndianUInt32(data, 24);
    if (l.headerSize < 512 || l.sectorSize < 128 || l.sectorSize > 4096 || l.sectorsPerTrack == 0 || l.heads == 0)
        return std::nullopt;
    // Sector 0 and the partition table in sector 1 must both lie inside the file.
    if (!fits(data, l.headerSize, 2 * std::int64_t(l.sectorSize))) return std::nullopt;
    return l;
}

std::optional<PC98DOSPartition> PC98DOSPartition::find(const Bytes& data, const PC98HDILayout& l) {
    // Skips the header and sector 0. With a 4096-byte header and 512-byte sectors the table runs
    // from 4608 to 5120, which is 16 entries of 32 bytes.
    const std::int64_t start = std::int64_t(l.headerSize) + l.sectorSize;
    const std::int64_t end = std::min(start + l.sectorSize, size_of(data));
    static const char kName[] = "MS-DOS";
    for (std::int64_t entry = start; entry + 32 <= end; entry += 32) {
        const auto* name = data.data() + entry + 16;
        // The text may stand anywhere within the 16 bytes; search returns the end of the range
        // when it is absent. kName + 6 leaves out the terminating zero.
        if (std::search(name, name + 16, kName, kName + 6) == name + 16) continue;
        PC98DOSPartition p;
        p.flags = data[static_cast<std::size_t>(entry)];
        p.startingCylinder = *littleEndianUInt16(data, entry + 6);
        // Untrusted geometry: any overflow means there is no boot sector to read.
        auto offset = mul(p.startingCylinder, l.heads);
        if (offset) offset = mul(*offset, l.sectorsPerTrack);
        if (offset) offset = mul(*offset, l.sectorSize);
        if (offset) offset = add(*offset, l.headerSize);
        // An entry whose offset overflowed is still returned, with its flags and cylinder, so
        // callers must test bootOffset separately.
        p.bootOffset = offset;
        return p;
    }
    return std::nullopt;
}

namespace PC98FATVolume {

std::optional<Bytes> rootDirectory(const Bytes& data, std::int64_t bootOffset) {
    const auto b = read_bpb(data, bootOffset);
    if (!b) return std::nullopt;
    if (b->bytesPerSector < 128 || b->bytesPerSector > 4096 || b->bytesPerSector % 128 != 0) return std::nullopt;
    if (b->fatCount < 1 || b->fatCount > 4 || b->rootEntries < 1 || b->rootEntries > 8192) return std::nullopt;
    if (b->reservedSectors == 0 || b->sectorsPerFAT == 0) return std::nullopt;
    const auto root = root_offset(bootOffset, *b);
    const std::int64_t length = b->rootEntries * 32;
    if (!root || !fits(data, *root, length)) return std::nullopt;
    // The result is a copy, so later changes to the image do not show in it.
    return Bytes(data.begin() + *root, data.begin() + *root + length);
}

std::optional<Layout> layout(const Bytes& data, std::int64_t bootOffset) {
    const auto b = read_bpb(data, bootOffset);
    if (!b) return std::nullopt;
    if (b->sectorsPerFAT == 0 || b->rootEntries == 0 || b->reservedSectors == 0) return std::nullopt;
    if (b->bytesPerSector < 128 || b->bytesPerSector > 4096 || b->sectorsPerCluster == 0) return std::nullopt;
    if (b->fatCount < 1 || b->fatCount > 4) return std::nullopt;
    const auto root = root_offset(bootOffset, *b);
    const std::int64_t length = b->rootEntries * 32;
    if (!root || !fits(data, *root, length)) return std::nullopt;
    // The data area starts right behind the root: 192 entries of 32 bytes put it 6144 bytes after
    // rootDirectoryOffset.
    return Layout{*root, b->rootEntries, *root + length, b->sectorsPerCluster * b->bytesPerSector};
}

bool containsDirectoryEntry(const Bytes& directory, const std::string& name) {
    if (name.size() != 11) return false;
    for (std::size_t entry = 0; entry + 32 <= directory.size(); entry += 32) {
        const std::uint8_t first = directory[entry];
        // 0 marks a free slot and 0xE5 a deleted file. A free slot does not end the search;
        // entries behind it still count.
        if (first == 0 || first == 0xE5) continue;
        if (std::memcmp(directory.data() + entry, name.data(), 11) == 0) return true;
    }
    return false;
}

bool replaceRootFile(const std::string& name, const Bytes& contents, Bytes& image) {
    if (name.size() != 11) return false;
    for (const std::int64_t boot : candidate_boot_offsets(image)) {
        const auto l = layout(image, boot);
        // A candidate without a usable layout is passed over, but once the name is found the
        // result is final and no other offset is tried.
        if (!l) continue;
        for (std::int64_t i = 0; i < l->rootEntryCount; ++i) {
            const std::int64_t entry = l->rootDirectoryOffset + 32 * i;
            if (std::memcmp(image.data() + entry, name.data(), 11) != 0) continue;
            const std::int64_t cluster = *littleEndianUInt16(image, entry + 26);
            // FAT numbers its data clusters from 2, and the contents must fit in a single one
            // because only the first cluster is written.
            if (cluster < 2 || static_cast<std::int64_t>(contents.size()) > l->clusterSize) return false;
            // Cluster 5 with 1024-byte clusters lies (5 - 2) × 1024 = 3072 bytes into the data
            // area.
            auto start = mul(cluster - 2, l->clusterSize);
            if (start) start = add(*start, l->dataAreaOffset);
            if (!start || !fits(image, *start, l->clusterSize)) return false;
            // The whole cluster is cleared first, so no tail of the old file stays behind shorter
            // contents. All checks are done by now, so a refusal leaves the image as it was.
            std::fill_n(image.begin() + *start, l->clusterSize, 0);
            std::copy(contents.begin(), contents.end(), image.begin() + *start);
            // Bytes 28 to 31 of a directory entry hold the file size. The write cannot fail, since
            // layout found the whole root directory inside the image.
            writeLittleEndianUInt32(image, static_cast<std::uint32_t>(contents.size()), entry + 28);
            return true;
        }
    }
    return false;
}

// Directory form: the name padded with spaces to 8 characters, then the 3-character extension,
// without a dot.
const std::array<const char*, 3>& systemFileNames() {
    static const std::array<const char*, 3> names = {"IO      SYS", "MSDOS   SYS", "COMMAND COM"};
    return names;
}

bool isBootableDOSSystemDisk(const Bytes& data) {
    for (const std::int64_t boot : candidate_boot_offsets(data)) {
        const auto root = rootDirectory(data, boot);
        if (!root) continue;
        // All three names must be in the same root directory; names spread over two candidate
        // volumes do not add up to a system disk.
        if (std::all_of(systemFileNames().begin(), systemFileNames().end(),
                        [&](const char* name) { return containsDirectoryEntry(*root, name); }))
            return true;
    }
    return false;
}

} // namespace PC98FATVolume


} // namespace vestari
