#include "library/store/ReviewROMPackage.h"

#include <algorithm>
#include <map>
#include <zlib.h>

#include "library/model/ConsoleKindDetection.h"
#include "library/model/ROMImportError.h"
#include "library/store/StoreNames.h"
#include "platform/ZipArchive.h"

namespace vestari {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralDirectorySignature = 0x02014b50;
constexpr std::uint32_t kEndOfCentralDirectorySignature = 0x06054b50;
constexpr std::size_t kLocalHeaderSize = 30;
// DEFLATE cannot expand data by more than about 1032:1; a header claiming more is lying about its sizes, and
// believing it would let a few bytes of archive reserve gigabytes.
constexpr std::uint64_t kMaximumDeflateRatio = 1100;

constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;
constexpr std::uint16_t kSizesInDataDescriptor = 0x0008;

struct LocalHeader {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::size_t dataStart = 0;
    std::size_t dataEnd = 0;
    std::size_t next = 0; // where the following record starts
    std::string name;
};

struct CentralSizes {
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
};

// Sizes and checksums from the central directory (read by minizip), by where each entry's data starts. Entries
// written by streaming tools (general-purpose flag bit 3) carry zeros in their local headers and have their
// real values only there. Empty when the archive's directory does not read.
std::map<std::uint64_t, CentralSizes> central_directory_sizes(const Bytes& archive) {
    std::map<std::uint64_t, CentralSizes> result;
    auto members = zip::centralDirectory(archive);
    if (!members) return result;
    for (const auto& member : *members) {
        if (!member.dataOffset || member.compressedSize > 0xFFFFFFFFu || member.uncompressedSize > 0xFFFFFFFFu)
            continue;
        result.emplace(*member.dataOffset,
                       CentralSizes{member.crc, static_cast<std::uint32_t>(member.compressedSize),
                                    static_cast<std::uint32_t>(member.uncompressedSize)});
    }
    return result;
}

// Reads the header at offset; none when the name or the data runs past the end of the archive, or when the
// sizes live in a data descriptor and the central directory does not list the entry.
std::optional<LocalHeader> read_local_header(const Bytes& archive, std::size_t offset,
                                             const std::map<std::uint64_t, CentralSizes>& central) {
    auto o = static_cast<std::int64_t>(offset);
    LocalHeader header;
    header.flags = *little_endian_uint16(archive, o + 6);
    header.method = *little_endian_uint16(archive, o + 8);
    header.crc = *little_endian_uint32(archive, o + 14);
    header.compressedSize = *little_endian_uint32(archive, o + 18);
    header.uncompressedSize = *little_endian_uint32(archive, o + 22);
    std::uint64_t nameLength = *little_endian_uint16(archive, o + 26);
    std::uint64_t extraLength = *little_endian_uint16(archive, o + 28);
    std::uint64_t nameEnd = offset + kLocalHeaderSize + nameLength;
    std::uint64_t dataStart = nameEnd + extraLength;
    bool streamed = (header.flags & kSizesInDataDescriptor) != 0;
    if (streamed) {
        auto listed = central.find(dataStart);
        if (listed == central.end()) return std::nullopt;
        header.crc = listed->second.crc;
        header.compressedSize = listed->second.compressedSize;
        header.uncompressedSize = listed->second.uncompressedSize;
    }
    std::uint64_t dataEnd = dataStart + header.compressedSize;
    if (archive.size() < nameEnd || archive.size() < dataEnd) return std::nullopt;
    // A name that does not decode, or that smuggles a NUL into the path, counts as no name.
    const std::string_view storedName(reinterpret_cast<const char*>(archive.data()) + offset + kLocalHeaderSize,
                                      static_cast<std::size_t>(nameLength));
    if (auto name = zip::decodedMemberName(storedName, header.flags)) header.name = std::move(*name);
    header.dataStart = static_cast<std::size_t>(dataStart);
    header.dataEnd = static_cast<std::size_t>(dataEnd);
    header.next = header.dataEnd;
    if (streamed) {
        // The descriptor: an optional signature, then CRC-32 and the two sizes.
        bool signed_ = little_endian_uint32(archive, static_cast<std::int64_t>(dataEnd)) == kDataDescriptorSignature;
        header.next += signed_ ? 16 : 12;
    }
    return header;
}

// The entry's content, with its checksum checked.
Bytes entry_content(const Bytes& archive, const LocalHeader& header) {
    Bytes content = ReviewROMPackage::decompress(archive.data() + header.dataStart, header.dataEnd - header.dataStart,
                                                 header.method, header.uncompressedSize);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    std::size_t done = 0;
    while (done < content.size()) {
        auto chunk = static_cast<uInt>(std::min<std::size_t>(content.size() - done, 1u << 30));
        crc = ::crc32(crc, content.data() + done, chunk);
        done += chunk;
    }
    if (static_cast<std::uint32_t>(crc) != header.crc) throw ROMImportError::unsupportedReviewPackage();
    return content;
}

// The entry name's last component, reduced to one safe component; none for folders and unusable names.
std::optional<std::string> entry_file_name(const std::string& name) {
    if (name.empty() || name.back() == '/' || name.back() == '\\') return std::nullopt;
    return store_names::safe_single_component(name);
}

} // namespace

std::optional<std::uint16_t> little_endian_uint16(const Bytes& data, std::int64_t offset) {
    if (offset < 0 || static_cast<std::uint64_t>(offset) + 2 > data.size()) return std::nullopt;
    auto o = static_cast<std::size_t>(offset);
    return static_cast<std::uint16_t>(data[o] | (data[o + 1] << 8));
}

std::optional<std::uint32_t> little_endian_uint32(const Bytes& data, std::int64_t offset) {
    if (offset < 0 || static_cast<std::uint64_t>(offset) + 4 > data.size()) return std::nullopt;
    auto o = static_cast<std::size_t>(offset);
    return static_cast<std::uint32_t>(data[o]) | (static_cast<std::uint32_t>(data[o + 1]) << 8) |
           (static_cast<std::uint32_t>(data[o + 2]) << 16) | (static_cast<std::uint32_t>(data[o + 3]) << 24);
}

const std::set<std::string>& ReviewROMPackage::cartridgeExtensions() {
    static const std::set<std::string> extensions = {"nes", "sfc", "smc", "md",  "gen", "smd",
                                                     "32x", "sms", "gg",  "sg",  "sg1000", "gb",
                                                     "gbc", "gba", "z64", "n64", "v64"};
    return extensions;
}

bool ReviewROMPackage::isSupportedROMFileName(std::string_view name, const ExtensionSet& allowedExtensions) {
    if (name.starts_with("__MACOSX/")) return false;
    std::string extension = store_names::lowercased_extension(name);
    if (extension == "zip") return false;
    if (allowedExtensions) return allowedExtensions->contains(extension);
    if (extension.empty()) return false;
    for (ConsoleKind kind : console_kind::allCases()) {
        if (console_kind::supportedExtensions(kind).contains(extension)) return true;
    }
    return false;
}

Bytes ReviewROMPackage::decompress(const std::uint8_t* data, std::size_t size, std::uint16_t method,
                                   std::uint64_t uncompressedSize) {
    if (method == 0) return Bytes(data, data + size);
    if (method != 8) throw ROMImportError::unsupportedReviewPackage();
    if (uncompressedSize == 0) return {};
    // The ratio alone still lets a few MiB of archive claim 4 GiB.
    if (uncompressedSize > maximumEntrySize) throw ROMImportError::unsupportedReviewPackage();
    if (uncompressedSize > static_cast<std::uint64_t>(size) * kMaximumDeflateRatio + 1024)
        throw ROMImportError::unsupportedReviewPackage();

    Bytes output(static_cast<std::size_t>(uncompressedSize));
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw ROMImportError::unsupportedReviewPackage();
    // ZIP sizes are 32-bit, so one call covers any entry.
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    int status = inflate(&stream, Z_FINISH);
    std::size_t outDone = output.size() - stream.avail_out;
    inflateEnd(&stream);
    // The stream must end exactly where the declared size ends: shorter is truncated, longer would be cut off.
    if (status != Z_STREAM_END || outDone != output.size()) throw ROMImportError::unsupportedReviewPackage();
    return output;
}

namespace {

// The ROM entries of the archive from the front, until `take` returns true or the walk ends.
template <class Take>
bool walk_rom_entries(const Bytes& archive, const ReviewROMPackage::ExtensionSet& allowedExtensions, Take take) {
    auto central = central_directory_sizes(archive);
    std::size_t offset = 0;
    while (archive.size() >= offset + kLocalHeaderSize) {
        if (little_endian_uint32(archive, static_cast<std::int64_t>(offset)) != kLocalHeaderSignature) break;
        auto header = read_local_header(archive, offset, central);
        if (!header) break;
        offset = header->next;
        auto fileName = entry_file_name(header->name);
        if (!fileName || !ReviewROMPackage::isSupportedROMFileName(header->name, allowedExtensions)) continue;
        if (take(*fileName, *header)) return true;
    }
    return false;
}

} // namespace

ReviewROMPackage::Entry ReviewROMPackage::extractFirstROM(const Bytes& archive, const ExtensionSet& allowedExtensions) {
    Entry found;
    if (!walk_rom_entries(archive, allowedExtensions, [&](const std::string& fileName, const LocalHeader& header) {
            found = Entry{fileName, entry_content(archive, header)};
            return true;
        }))
        throw ROMImportError::unsupportedReviewPackage();
    return found;
}

ReviewROMPackage::Entry ReviewROMPackage::extractROMNamed(const Bytes& archive, const std::string& fileName) {
    Entry found;
    if (!walk_rom_entries(archive, std::nullopt, [&](const std::string& name, const LocalHeader& header) {
            if (name != fileName) return false;
            found = Entry{name, entry_content(archive, header)};
            return true;
        }))
        throw ROMImportError::unsupportedReviewPackage();
    return found;
}

std::set<std::string> ReviewROMPackage::textEntryNames(const Bytes& archive, const std::set<std::string>& fileNames) {
    std::set<std::string> texts, seen;
    walk_rom_entries(archive, std::nullopt, [&](const std::string& name, const LocalHeader& header) {
        // Of several entries of one name, the first is the one a decision by that name takes.
        if (!fileNames.contains(name) || !seen.insert(name).second) return false;
        if (header.uncompressedSize > textEntrySizeLimit) return false;
        try {
            const Bytes content = entry_content(archive, header);
            if (std::find(content.begin(), content.end(), std::uint8_t{0}) == content.end() &&
                store_names::is_valid_utf8(content))
                texts.insert(name);
        } catch (const std::exception&) {
        }
        return false;
    });
    return texts;
}

std::vector<std::string> ReviewROMPackage::romEntryNames(const Bytes& archive) {
    std::vector<std::string> names;
    walk_rom_entries(archive, std::nullopt, [&](const std::string& fileName, const LocalHeader&) {
        names.push_back(fileName);
        return false;
    });
    return names;
}

std::optional<ReviewROMPackage::Listing> ReviewROMPackage::listArchiveFile(const std::filesystem::path& archive) {
    auto names = zip::memberNamesOfFile(archive);
    if (!names) return std::nullopt;
    Listing listing;
    for (const zip::StoredName& stored : *names) {
        const std::string& raw = stored.bytes;
        if (raw.empty() || raw.back() == '/' || raw.back() == '\\') continue;
        ++listing.fileCount;
        // As the walk reads names: one that does not decode or holds a NUL counts as no name.
        auto name = stored.decoded();
        if (!name) continue;
        auto fileName = entry_file_name(*name);
        if (fileName && isSupportedROMFileName(*name)) listing.romEntryNames.push_back(*fileName);
    }
    return listing;
}

std::optional<ReviewROMPackage::Cartridge> ReviewROMPackage::extractCartridgeROMIfPresent(const Bytes& archive) {
    try {
        Entry entry = extractFirstROM(archive, cartridgeExtensions());
        ConsoleKind console = console_kind::infer(store_names::lowercased_extension(entry.fileName),
                                                          store_names::base_name(entry.fileName));
        return Cartridge{std::move(entry.fileName), std::move(entry.data), console};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<ReviewROMPackage::Entry> ReviewROMPackage::extractFiles(const Bytes& archive,
                                                                    const std::set<std::string>& baseNames) {
    std::set<std::string> wanted;
    for (const auto& name : baseNames) wanted.insert(store_names::ascii_lowercased(name));
    std::vector<Entry> result;
    auto central = central_directory_sizes(archive);
    std::size_t offset = 0;
    while (archive.size() >= offset + kLocalHeaderSize) {
        auto signature = *little_endian_uint32(archive, static_cast<std::int64_t>(offset));
        if (signature == kCentralDirectorySignature || signature == kEndOfCentralDirectorySignature) break;
        if (signature != kLocalHeaderSignature) throw ROMImportError::unsupportedReviewPackage();
        auto header = read_local_header(archive, offset, central);
        if (!header || header->uncompressedSize > maximumNamedEntrySize) throw ROMImportError::unsupportedReviewPackage();
        offset = header->next;
        auto fileName = entry_file_name(header->name);
        if (!fileName) continue;
        std::string lower = store_names::ascii_lowercased(*fileName);
        if (!wanted.contains(lower)) continue;
        result.push_back(Entry{lower, entry_content(archive, *header)});
    }
    return result;
}

} // namespace vestari
