#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"

// ZIP archives through minizip: the table of contents of an archive held in memory, and archives written
// member by member from other archives' compressed bytes, never inflated or re-deflated on the way.
namespace vestari::zip {

// General-purpose flag bit 11: the member's name is UTF-8.
constexpr std::uint16_t utf8NameFlag = 0x0800;

// A member's name as UTF-8, from its stored bytes and its general-purpose flags. Flagged UTF-8, the bytes are
// taken as they are. Without the flag the name is in the ZIP's own code page, CP437, as Windows' built-in
// zipper and DOS-era tools store accented names; bytes that already read as UTF-8 are kept, since Info-ZIP on
// Unix and macOS' Archive Utility store UTF-8 without the flag and no CP437 name of letters reads so. None for a
// name that holds a NUL or that is flagged UTF-8 and is not. Only the text is decoded: path checks are the
// caller's, on the decoded name.
std::optional<std::string> decodedMemberName(std::string_view stored, std::uint16_t flags);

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
    // Where the member's compressed bytes start, found through its local header's name and extra lengths; none
    // when that header does not match the directory or the bytes the directory gives run past the archive.
    std::optional<std::uint64_t> dataOffset;

    std::optional<std::string> name() const { return decodedMemberName(storedName, flags); }
};

// The central directory in directory order, ZIP64 records and any extra fields read; empty for an archive of no
// members; none when the archive has no end record or its directory does not read (a damaged archive).
std::optional<std::vector<Member>> centralDirectory(const Bytes& archive);

// A member's name as stored, with the flags that say how to read it.
struct StoredName {
    std::string bytes;
    std::uint16_t flags = 0;

    std::optional<std::string> decoded() const { return decodedMemberName(bytes, flags); }
};

// The names of a ZIP file's members in directory order, read from its central directory alone (nothing else of
// the file is read); empty for an archive of no members; none when the file is no ZIP archive. A file that
// cannot be opened throws FileOperationError.
std::optional<std::vector<StoredName>> memberNamesOfFile(const std::filesystem::path& archive);

// Whether minizip opens the archive and finds its first member's local header where the directory says.
bool readsAsArchive(const Bytes& archive);

} // namespace vestari::zip
