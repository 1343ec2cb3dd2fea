#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/ConsoleKind.h"
#include "platform/Bytes.h"

namespace vestari {

// The store's reader of ZIP archives held in memory. It takes each member's name, sizes and checksum from the
// central directory (ZIP64, data descriptors and extra fields of any kind read), finds its data through its local
// header, inflates deflated entries with zlib (raw DEFLATE) and copies stored ones. An archive whose directory
// does not read (a damaged one) holds nothing. Every rejection is ROMImportError::unsupportedReviewPackage().
class ReviewROMPackage {
public:
    struct Entry {
        std::string fileName; // the last path component of the entry name
        Bytes data;
    };
    struct Cartridge {
        std::string fileName;
        Bytes data;
        ConsoleKind console;
    };
    using ExtensionSet = std::optional<std::set<std::string>>;

    // The entries the named-entry walk accepts are firmware-sized.
    static constexpr std::uint64_t maximumNamedEntrySize = 2'097'152;

    // Not under "__MACOSX/" nor an AppleDouble "._NAME" file, not a "zip", and (with a set) an allowed extension
    // or (without) one any platform reads.
    static bool isSupportedROMFileName(std::string_view name, const ExtensionSet& allowedExtensions = std::nullopt);

    // No entry inflates to more than this; a larger declared size is refused before anything is allocated.
    static constexpr std::uint64_t maximumEntrySize = 1ull << 30;

    // Method 8 (raw DEFLATE) inflated to exactly uncompressedSize bytes, or method 0 copied.
    static Bytes decompress(const std::uint8_t* data, std::size_t size, std::uint16_t method,
                            std::uint64_t uncompressedSize);

    // The first supported entry in directory order (folders skipped).
    static Entry extractFirstROM(const Bytes& archive, const ExtensionSet& allowedExtensions = std::nullopt);
    // The supported entry of this file name (the one romEntryNames gives), the first of that name; throws when
    // there is none or it does not read.
    static Entry extractROMNamed(const Bytes& archive, const std::string& fileName);
    // Of the supported entries with these file names (the first of each name), those that read as text: valid UTF-8 with no NUL, and no
    // larger than textEntrySizeLimit, far below any cartridge. Entries that do not read are left out.
    static constexpr std::uint64_t textEntrySizeLimit = 64 * 1024;
    static std::set<std::string> textEntryNames(const Bytes& archive, const std::set<std::string>& fileNames);
    // The file names of the entries extractFirstROM (without a list) looks at, in directory order: an entry of one of
    // these names' extensions is what it extracts with that extension as its list.
    static std::vector<std::string> romEntryNames(const Bytes& archive);
    // What an archive file holds, from its central directory alone: how many files (folders not counted), and
    // the names romEntryNames gives for them. None when the file is no ZIP archive; an unreadable file throws.
    struct Listing {
        std::size_t fileCount = 0;
        std::vector<std::string> romEntryNames;
    };
    static std::optional<Listing> listArchiveFile(const std::filesystem::path& archive);
    // The first cartridge-extension entry with the platform its name implies; none on any failure.
    static std::optional<Cartridge> extractCartridgeROMIfPresent(const Bytes& archive);
    // Every entry whose lower-cased last path component is among the names, in directory order, the name
    // lower-cased. Any member above maximumNamedEntrySize, or whose data cannot be found, refuses the archive.
    static std::vector<Entry> extractFiles(const Bytes& archive, const std::set<std::string>& baseNames);

    static const std::set<std::string>& cartridgeExtensions();
};

// Little-endian field reads; none when the field lies outside the data.
std::optional<std::uint16_t> little_endian_uint16(const Bytes& data, std::int64_t offset);
std::optional<std::uint32_t> little_endian_uint32(const Bytes& data, std::int64_t offset);

} // namespace vestari
