#include "library/store/ReviewROMPackage.h"

#include <algorithm>
#include <limits>
#include <zlib.h>

#include "library/model/ConsoleKindDetection.h"
#include "library/model/ROMImportError.h"
#include "library/store/StoreNames.h"
#include "platform/ZipArchive.h"

namespace vestari {

namespace {

// DEFLATE cannot expand data by more than about 1032:1; a header claiming more is lying about its sizes, and
// believing it would let a few bytes of archive reserve gigabytes.
constexpr std::uint64_t kMaximumDeflateRatio = 1100;

// One member as the central directory gives it: its name, method, checksum and sizes (ZIP64 ones included) stand
// there alone for members written by streaming tools, whose local headers carry zeros and whose sizes follow
// their data. The local header only says, by its name and extra lengths, where the data starts.
struct DirectoryEntry {
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::optional<std::size_t> dataStart; // none: the local header does not match, or the data runs past the end
    std::string name;                     // empty when it does not decode or holds a NUL
};

// The archive's members in directory order; none when the directory does not read (a damaged archive).
std::optional<std::vector<DirectoryEntry>> directory_members(const Bytes& archive) {
    auto members = zip::centralDirectory(archive);
    if (!members) return std::nullopt;
    std::vector<DirectoryEntry> headers;
    headers.reserve(members->size());
    for (const auto& member : *members) {
        DirectoryEntry header;
        header.method = member.method;
        header.crc = member.crc;
        header.compressedSize = member.compressedSize;
        header.uncompressedSize = member.uncompressedSize;
        if (member.dataOffset) header.dataStart = static_cast<std::size_t>(*member.dataOffset);
        if (auto name = member.name()) header.name = std::move(*name);
        headers.push_back(std::move(header));
    }
    return headers;
}

// The entry's content, with its checksum checked.
Bytes entry_content(const Bytes& archive, const DirectoryEntry& header) {
    // centralDirectory has checked that the data lies in the archive.
    if (!header.dataStart) throw ROMImportError::unsupportedReviewPackage();
    Bytes content = ReviewROMPackage::decompress(archive.data() + *header.dataStart,
                                                 static_cast<std::size_t>(header.compressedSize), header.method,
                                                 header.uncompressedSize);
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
    // macOS' resource forks: the "__MACOSX/" folder of Archive Utility, and AppleDouble "._NAME" files beside
    // the file they belong to (written on volumes without extended attributes). They carry the game's extension.
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string_view component = name.substr(start, end - start);
        if (component == "__MACOSX" || (end == name.size() && component.starts_with("._"))) return false;
        start = end + 1;
    }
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
    if (!data && size) throw ROMImportError::unsupportedReviewPackage();
    // Stored: the data is the content, of exactly the size the directory gives.
    if (method == 0) {
        if (size != uncompressedSize) throw ROMImportError::unsupportedReviewPackage();
        return Bytes(data, data + size);
    }
    if (method != 8) throw ROMImportError::unsupportedReviewPackage();
    if (uncompressedSize == 0) return {};
    // The ratio alone still lets a few MiB of archive claim 4 GiB.
    if (uncompressedSize > maximumEntrySize) throw ROMImportError::unsupportedReviewPackage();
    if (uncompressedSize > static_cast<std::uint64_t>(size) * kMaximumDeflateRatio + 1024)
        throw ROMImportError::unsupportedReviewPackage();

    Bytes output(static_cast<std::size_t>(uncompressedSize));
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw ROMImportError::unsupportedReviewPackage();
    // The output is at most maximumEntrySize, far below 4 GiB, and so is any DEFLATE stream that ends within it.
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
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

// The ROM entries of the archive in directory order, until `take` returns true or the walk ends.
template <class Take>
bool walk_rom_entries(const Bytes& archive, const ReviewROMPackage::ExtensionSet& allowedExtensions, Take take) {
    auto members = directory_members(archive);
    if (!members) return false;
    for (const DirectoryEntry& header : *members) {
        auto fileName = entry_file_name(header.name);
        if (!fileName || !ReviewROMPackage::isSupportedROMFileName(header.name, allowedExtensions)) continue;
        if (take(*fileName, header)) return true;
    }
    return false;
}

} // namespace

ReviewROMPackage::Entry ReviewROMPackage::extractFirstROM(const Bytes& archive, const ExtensionSet& allowedExtensions) {
    Entry found;
    if (!walk_rom_entries(archive, allowedExtensions, [&](const std::string& fileName, const DirectoryEntry& header) {
            found = Entry{fileName, entry_content(archive, header)};
            return true;
        }))
        throw ROMImportError::unsupportedReviewPackage();
    return found;
}

ReviewROMPackage::Entry ReviewROMPackage::extractROMNamed(const Bytes& archive, const std::string& fileName) {
    Entry found;
    if (!walk_rom_entries(archive, std::nullopt, [&](const std::string& name, const DirectoryEntry& header) {
            if (name != fileName) return false;
            found = Entry{name, entry_content(archive, header)};
            return true;
        }))
        throw ROMImportError::unsupportedReviewPackage();
    return found;
}

std::set<std::string> ReviewROMPackage::textEntryNames(const Bytes& archive, const std::set<std::string>& fileNames) {
    std::set<std::string> texts, seen;
    walk_rom_entries(archive, std::nullopt, [&](const std::string& name, const DirectoryEntry& header) {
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
    walk_rom_entries(archive, std::nullopt, [&](const std::string& fileName, const DirectoryEntry&) {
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
    auto members = directory_members(archive);
    if (!members) throw ROMImportError::unsupportedReviewPackage();
    for (const DirectoryEntry& header : *members) {
        // Firmware is small: any larger member, or one whose data cannot be found, refuses the whole archive.
        if (!header.dataStart || header.uncompressedSize > maximumNamedEntrySize)
            throw ROMImportError::unsupportedReviewPackage();
        auto fileName = entry_file_name(header.name);
        if (!fileName) continue;
        std::string lower = store_names::ascii_lowercased(*fileName);
        if (!wanted.contains(lower)) continue;
        result.push_back(Entry{lower, entry_content(archive, header)});
    }
    return result;
}

} // namespace vestari
