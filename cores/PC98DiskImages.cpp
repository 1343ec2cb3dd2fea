#include "cores/PC98DiskImages.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "platform/FileOperations.h"
#include "platform/StoragePaths.h"
#include "session/NESCoreError.h"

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

std::int64_t size_of(const Bytes& data) { return static_cast<std::int64_t>(std::min<std::size_t>(data.size(), kMax)); }

bool fits(const Bytes& data, std::int64_t offset, std::int64_t length) {
    const auto end = add(offset, length);
    return end && *end <= size_of(data);
}

const char* const kSystemFiles[] = {"IO      SYS", "MSDOS   SYS", "COMMAND COM"};

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_space(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && is_space(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The boot offsets a system disk may have: 0, and the HDI header size when the image is one.
std::vector<std::int64_t> candidate_boot_offsets(const Bytes& data) {
    std::vector<std::int64_t> offsets{0};
    if (auto header = littleEndianUInt32(data, 8); header && *header != 0 && *header < data.size())
        offsets.push_back(*header);
    return offsets;
}

struct BPB {
    std::int64_t bytesPerSector, sectorsPerCluster, reservedSectors, fatCount, rootEntries, sectorsPerFAT;
};

std::optional<BPB> read_bpb(const Bytes& data, std::int64_t boot) {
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
    const auto sectors = add(b.fatCount * b.sectorsPerFAT, b.reservedSectors);
    if (!sectors) return std::nullopt;
    const auto bytes = mul(b.bytesPerSector, *sectors);
    return bytes ? add(boot, *bytes) : std::nullopt;
}

[[noreturn]] void fail(const std::string& message) { throw NESCoreError::unsupportedFormat(message); }

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

} // namespace

std::optional<std::uint16_t> littleEndianUInt16(const Bytes& data, std::int64_t offset) {
    if (offset < 0 || !fits(data, offset, 2)) return std::nullopt;
    const auto o = static_cast<std::size_t>(offset);
    return static_cast<std::uint16_t>(data[o] | (data[o + 1] << 8));
}

std::optional<std::uint32_t> littleEndianUInt32(const Bytes& data, std::int64_t offset) {
    if (offset < 0 || !fits(data, offset, 4)) return std::nullopt;
    const auto o = static_cast<std::size_t>(offset);
    return std::uint32_t(data[o]) | (std::uint32_t(data[o + 1]) << 8) | (std::uint32_t(data[o + 2]) << 16) |
           (std::uint32_t(data[o + 3]) << 24);
}

bool writeLittleEndianUInt32(Bytes& data, std::uint32_t value, std::int64_t offset) {
    if (offset < 0 || !fits(data, offset, 4)) return false;
    for (int i = 0; i < 4; ++i) data[static_cast<std::size_t>(offset) + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return true;
}

std::optional<PC98HDILayout> PC98HDILayout::make(const Bytes& data) {
    if (data.size() < 28) return std::nullopt;
    PC98HDILayout l;
    l.headerSize = *littleEndianUInt32(data, 8);
    l.sectorSize = *littleEndianUInt32(data, 16);
    l.sectorsPerTrack = *littleEndianUInt32(data, 20);
    l.heads = *littleEndianUInt32(data, 24);
    if (l.headerSize < 512 || l.sectorSize < 128 || l.sectorSize > 4096 || l.sectorsPerTrack == 0 || l.heads == 0)
        return std::nullopt;
    if (!fits(data, l.headerSize, 2 * std::int64_t(l.sectorSize))) return std::nullopt;
    return l;
}

std::optional<PC98DOSPartition> PC98DOSPartition::find(const Bytes& data, const PC98HDILayout& l) {
    const std::int64_t start = std::int64_t(l.headerSize) + l.sectorSize;
    const std::int64_t end = std::min(start + l.sectorSize, size_of(data));
    static const char kName[] = "MS-DOS";
    for (std::int64_t entry = start; entry + 32 <= end; entry += 32) {
        const auto* name = data.data() + entry + 16;
        if (std::search(name, name + 16, kName, kName + 6) == name + 16) continue;
        PC98DOSPartition p;
        p.flags = data[static_cast<std::size_t>(entry)];
        p.startingCylinder = *littleEndianUInt16(data, entry + 6);
        // Untrusted geometry: any overflow means there is no boot sector to read.
        auto offset = mul(p.startingCylinder, l.heads);
        if (offset) offset = mul(*offset, l.sectorsPerTrack);
        if (offset) offset = mul(*offset, l.sectorSize);
        if (offset) offset = add(*offset, l.headerSize);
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
    return Layout{*root, b->rootEntries, *root + length, b->sectorsPerCluster * b->bytesPerSector};
}

bool containsDirectoryEntry(const Bytes& directory, const std::string& name) {
    if (name.size() != 11) return false;
    for (std::size_t entry = 0; entry + 32 <= directory.size(); entry += 32) {
        const std::uint8_t first = directory[entry];
        if (first == 0 || first == 0xE5) continue;
        if (std::memcmp(directory.data() + entry, name.data(), 11) == 0) return true;
    }
    return false;
}

bool replaceRootFile(const std::string& name, const Bytes& contents, Bytes& image) {
    if (name.size() != 11) return false;
    for (const std::int64_t boot : candidate_boot_offsets(image)) {
        const auto l = layout(image, boot);
        if (!l) continue;
        for (std::int64_t i = 0; i < l->rootEntryCount; ++i) {
            const std::int64_t entry = l->rootDirectoryOffset + 32 * i;
            if (std::memcmp(image.data() + entry, name.data(), 11) != 0) continue;
            const std::int64_t cluster = *littleEndianUInt16(image, entry + 26);
            if (cluster < 2 || static_cast<std::int64_t>(contents.size()) > l->clusterSize) return false;
            auto start = mul(cluster - 2, l->clusterSize);
            if (start) start = add(*start, l->dataAreaOffset);
            if (!start || !fits(image, *start, l->clusterSize)) return false;
            std::fill_n(image.begin() + *start, l->clusterSize, 0);
            std::copy(contents.begin(), contents.end(), image.begin() + *start);
            writeLittleEndianUInt32(image, static_cast<std::uint32_t>(contents.size()), entry + 28);
            return true;
        }
    }
    return false;
}

} // namespace PC98FATVolume

bool PC98DiskImages::isBootableDOSSystemDisk(const Bytes& data) {
    for (const std::int64_t boot : candidate_boot_offsets(data)) {
        const auto root = PC98FATVolume::rootDirectory(data, boot);
        if (!root) continue;
        if (std::all_of(std::begin(kSystemFiles), std::end(kSystemFiles),
                        [&](const char* name) { return PC98FATVolume::containsDirectoryEntry(*root, name); }))
            return true;
    }
    return false;
}

std::string PC98DiskImages::displayDOSFileName(const std::string& name) {
    const std::string base = trim(name.substr(0, std::min<std::size_t>(8, name.size())));
    const std::string ext = name.size() > 8 ? trim(name.substr(8, 3)) : std::string();
    return ext.empty() ? base : base + "." + ext;
}

bool PC98DiskImages::isSafeDOSCommandComponent(const std::string& text) {
    return text.find_first_of("\r\n&|<>") == std::string::npos;
}

std::filesystem::path PC98DiskImages::dosSystemDiskURL() {
    const auto root = VestariStoragePaths::applicationSupportDirectory();
    if (root.empty()) fail("PC-98 application support directory is unavailable.");
    return root / "NP2kai" / "System" / "np2kai" / "dos_system.fdi";
}

std::filesystem::path PC98DiskImages::validatedDOSSystemDiskURL() {
    const auto url = dosSystemDiskURL();
    try {
        if (PC98DiskImages::isBootableDOSSystemDisk(FileOperations::real().readFile(url))) return url;
    } catch (const std::exception&) {
        // unreadable: the same advice as a missing disk
    }
    fail("This PC-98 game requires a legally owned DOS system disk. Import dos62_system.fdi once, then try again.");
}

Bytes PC98DiskImages::autoexecData(const PC98DOSLaunchProfile& profile) {
    const std::string mode = lower(trim(profile.mode));
    if (mode != "dos" && mode != "pc98-dos") fail("Unsupported PC-98 launch mode: " + profile.mode + ".");
    const std::string drive = upper(trim(profile.drive));
    if (drive.size() != 1 || !std::isalpha(static_cast<unsigned char>(drive[0])))
        fail("PC-98 DOS launch drive must be one letter.");
    const std::string directory = trim(profile.workingDirectory);
    if (directory.empty() || directory[0] != '\\' || !isSafeDOSCommandComponent(directory))
        fail("PC-98 DOS working directory is invalid.");
    const std::string executable = trim(profile.executable);
    const auto dot = executable.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : upper(executable.substr(dot + 1));
    if (executable.empty() || executable.find_first_of("/\\ ") != std::string::npos ||
        !isSafeDOSCommandComponent(executable) || (extension != "BAT" && extension != "COM" && extension != "EXE"))
        fail("PC-98 DOS executable must be a safe BAT, COM, or EXE filename.");
    std::string command = executable;
    for (const auto& argument : profile.arguments) {
        if (!isSafeDOSCommandComponent(argument) || argument.find('"') != std::string::npos)
            fail("PC-98 DOS launch argument contains unsupported characters.");
        command += ' ';
        command += argument.find(' ') != std::string::npos ? "\"" + argument + "\"" : argument;
    }
    if (extension == "BAT") command = "call " + command;
    std::string text;
    for (const std::string& line : {std::string("@echo off"), std::string("path=a:\\;a:\\dos;a:\\commands"),
                                    drive + ":", "cd " + directory, command})
        text += line + "\r\n";
    text += '\x1A';
    return bytes_of(text);
}

std::filesystem::path PC98DiskImages::writeLauncher(const std::filesystem::path& systemDiskURL,
                                                    const std::filesystem::path& hardDiskURL,
                                                    const std::optional<PC98DOSLaunchProfile>& launchProfile) {
    const auto boot = std::filesystem::absolute(systemDiskURL.parent_path() / "Launchers" / "active-boot.fdi");
    const auto hardDisk = std::filesystem::absolute(hardDiskURL);
    // The command file quotes both paths on one line: a quote or line break would change its meaning.
    for (const auto& path : {boot.string(), hardDisk.string()}) {
        if (path.find_first_of("\"\r\n") != std::string::npos) fail("PC-98 disk paths cannot contain quotes or line breaks.");
    }
    auto& files = FileOperations::real();
    files.createDirectories(boot.parent_path());
    Bytes image = files.readFile(systemDiskURL);
    if (launchProfile) {
        const Bytes autoexec = autoexecData(*launchProfile);
        if (!PC98FATVolume::replaceRootFile("AUTOEXECBAT", autoexec, image))
            fail("The imported PC-98 DOS system disk has no writable AUTOEXEC.BAT entry.");
    }
    files.writeFileAtomically(boot, image);
    const auto command = boot.parent_path() / "active.cmd";
    files.writeFileAtomically(command, bytes_of("np2kai \"" + boot.string() + "\" \"" + hardDisk.string() + "\"\n"));
    return command;
}

std::filesystem::path PC98DiskImages::validateBootableHDI(const std::filesystem::path& url,
                                                          const std::optional<PC98DOSLaunchProfile>& launchProfile) {
    if (lower(url.extension().string()) != ".hdi") return url;
    if (launchProfile) return writeLauncher(validatedDOSSystemDiskURL(), url, launchProfile);

    const Bytes data = FileOperations::real().readFile(url);
    const auto layout = PC98HDILayout::make(data);
    if (!layout) return url;
    const auto partition = PC98DOSPartition::find(data, *layout);
    if (!partition || !partition->bootOffset) return url;
    const auto root = PC98FATVolume::rootDirectory(data, *partition->bootOffset);
    if (!root) return url;

    std::vector<std::string> problems;
    if (!partition->isBootable()) problems.emplace_back("the MS-DOS partition is not marked bootable");
    std::string missing;
    for (const char* name : kSystemFiles) {
        if (!PC98FATVolume::containsDirectoryEntry(*root, name))
            missing += (missing.empty() ? "" : ", ") + displayDOSFileName(name);
    }
    if (!missing.empty()) problems.push_back("missing " + missing);
    if (problems.empty()) return url;

    std::filesystem::path systemDisk;
    try {
        systemDisk = validatedDOSSystemDiskURL();
    } catch (const NESCoreError&) {
        std::string joined;
        for (const auto& problem : problems) joined += (joined.empty() ? "" : "; ") + problem;
        fail("This PC-98 HDI is not bootable: " + joined +
             ". Import a legally owned PC-98 DOS system disk such as dos62_system.fdi once, then try again.");
    }
    return writeLauncher(systemDisk, url, std::nullopt);
}

} // namespace vestari
