#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bytes.h"

// ZIP archives through minizip: the table of contents of an archive held in memory, and archives written
// member by member from other archives' compressed bytes, never inflated or re-deflated on the way.
namespace vestari::zip {

// One central-directory entry as stored.
struct Member {
    std::string storedName; // the name's bytes as stored, not decoded
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint32_t dosDate = 0;
    std::uint16_t internalAttributes = 0;
    std::uint32_t externalAttributes = 0;
    Bytes centralExtra;
    std::string comment;
    // Where the member's compressed bytes start; none when its local header does not match the directory.
    std::optional<std::uint64_t> dataOffset;
};

// The central directory in directory order; none when the archive has no end record, its directory does
// not read, or it holds no entries at all (minizip does not open those).
std::optional<std::vector<Member>> centralDirectory(const Bytes& archive);

// The stored names of a ZIP file's members in directory order, read from its central directory alone (nothing
// else of the file is read); empty for an archive of no members; none when the file is no ZIP archive. A file
// that cannot be opened throws FileOperationError.
std::optional<std::vector<std::string>> memberNamesOfFile(const std::filesystem::path& archive);

// Whether minizip opens the archive and finds its first member's local header where the directory says.
bool readsAsArchive(const Bytes& archive);

} // namespace vestari::zip
