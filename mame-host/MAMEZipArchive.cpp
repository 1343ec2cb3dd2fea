#include "mame-host/MAMEZipArchive.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "platform/UTF8.h"
#include "platform/ZipArchive.h"

namespace vestari::mame {

namespace {
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint64_t kMax32 = 0xFFFFFFFFull;

std::uint16_t le16(const std::vector<std::uint8_t>& b, std::uint64_t at) {
    return std::uint16_t(b[at] | (b[at + 1] << 8));
}
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::uint64_t at) {
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
           (std::uint32_t(b[at + 3]) << 24);
}
std::uint64_t le64(const std::vector<std::uint8_t>& b, std::uint64_t at) {
    return std::uint64_t(le32(b, at)) | (std::uint64_t(le32(b, at + 4)) << 32);
}
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

struct CentralEntry {
    std::uint64_t offset, length, nameOffset, nameLength;
    std::uint32_t crc;
    std::uint64_t localOffset;
    std::uint16_t flags;
};

// The local header's offset of the central header at `at`, whose name and extra field lie inside the file: a
// ZIP64 member over 4 GiB into its archive keeps it in its ZIP64 extra field (tag 1), after the sizes the
// header marks as 0xFFFFFFFF.
std::uint64_t localHeaderOffset(const std::vector<std::uint8_t>& bytes, std::uint64_t at, std::uint64_t nameLength,
                                std::uint64_t extraLength) {
    const std::uint64_t offset = le32(bytes, at + 42);
    if (offset != kMax32) return offset;
    std::uint64_t field = at + 46 + nameLength;
    const std::uint64_t extraEnd = field + extraLength;
    while (field + 4 <= extraEnd) {
        const std::uint64_t tag = le16(bytes, field), length = le16(bytes, field + 2);
        if (field + 4 + length > extraEnd) break;
        if (tag == 1) {
            std::uint64_t skip = 0;
            if (le32(bytes, at + 24) == kMax32) skip += 8;
            if (le32(bytes, at + 20) == kMax32) skip += 8;
            return length >= skip + 8 ? le64(bytes, field + 4 + skip) : offset;
        }
        field += 4 + length;
    }
    return offset;
}

// Walks the central directory; every bound is checked in 64 bits.
bool readCentral(const std::vector<std::uint8_t>& bytes, std::vector<CentralEntry>& entries,
                 std::uint64_t& directoryOffset, std::string& error) {
    const std::uint64_t size = bytes.size();
    if (size < 22) {
        error = "Zip file is too small.";
        return false;
    }
    const std::uint64_t lowest = size > 65557 ? size - 65557 : 0;
    std::uint64_t end = 0;
    bool found = false;
    for (std::uint64_t at = size - 22 + 1; at-- > lowest;) {
        if (le32(bytes, at) == kEndSignature) {
            end = at;
            found = true;
            break;
        }
    }
    if (!found) {
        error = "Zip central directory was not found.";
        return false;
    }
    std::uint64_t total = le16(bytes, end + 10);
    std::uint64_t at = le32(bytes, end + 16);
    // A ZIP64 archive keeps the count and the directory's offset in its ZIP64 end record, found through the
    // locator just before the end record.
    if ((total == 0xFFFF || at == kMax32) && end >= 20 && le32(bytes, end - 20) == kZip64LocatorSignature) {
        const std::uint64_t record = le64(bytes, end - 20 + 8);
        if (record > end - 20 || end - 20 - record < 56 || le32(bytes, record) != kZip64EndSignature) {
            error = "Zip central directory is malformed.";
            return false;
        }
        total = le64(bytes, record + 32);
        at = le64(bytes, record + 48);
    }
    directoryOffset = at;
    for (std::uint64_t i = 0; i < total; ++i) {
        if (at > size || size - at < 46 || le32(bytes, at) != kCentralSignature) {
            error = "Zip central directory is malformed.";
            return false;
        }
        const std::uint64_t nameLength = le16(bytes, at + 28), extra = le16(bytes, at + 30),
                            comment = le16(bytes, at + 32);
        const std::uint64_t length = 46 + nameLength + extra + comment;
        if (at + 46 + nameLength > size || at + length > size) {
            error = "Zip member name is malformed.";
            return false;
        }
        entries.push_back({at, length, at + 46, nameLength, le32(bytes, at + 16),
                           localHeaderOffset(bytes, at, nameLength, extra), le16(bytes, at + 8)});
        at += length;
    }
    return true;
}

// The name as the ZIP's flags say to read it; one that does not decode is compared as stored, as before.
std::string nameOf(const std::vector<std::uint8_t>& bytes, const CentralEntry& e) {
    const std::string_view stored(reinterpret_cast<const char*>(bytes.data() + e.nameOffset), e.nameLength);
    const std::string name = zip::decodedMemberName(stored, e.flags).value_or(std::string(stored));
    return NormalizedZipMemberName(name.data(), name.size());
}

// One entry chosen for output, with the archive it comes from; an alias replaces its name in both headers.
struct SelectedZipEntry {
    const ZipCopyArchive* source;
    const ZipCopyEntry* entry;
    std::string alias; // empty: a plain copy
};

void writeLE16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
    bytes.push_back(std::uint8_t(value));
    bytes.push_back(std::uint8_t(value >> 8));
}
void patchLE32(std::vector<std::uint8_t>& bytes, std::uint64_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = std::uint8_t(value >> (8 * i));
}

// Copies each selected entry's local block and central header byte for byte, with the local offset where its
// block now lies, then writes the end record. False, with the message, when the archive would be too large or an
// alias does not fit.
bool buildArchive(const std::vector<SelectedZipEntry>& selected, std::vector<std::uint8_t>& out, std::size_t reserve,
                  const char* tooLarge, std::string& error) {
    out.reserve(reserve);
    std::vector<std::uint8_t> central;
    for (const auto& s : selected) {
        const std::vector<std::uint8_t>& bytes = s.source->bytes;
        const ZipCopyEntry& e = *s.entry;
        if (out.size() > kMax32) {
            error = tooLarge;
            return false;
        }
        const std::uint64_t local = out.size();
        out.insert(out.end(), bytes.begin() + std::ptrdiff_t(e.localOffset),
                   bytes.begin() + std::ptrdiff_t(e.localOffset + e.localLength));
        const std::uint64_t header = central.size();
        central.insert(central.end(), bytes.begin() + std::ptrdiff_t(e.centralOffset),
                       bytes.begin() + std::ptrdiff_t(e.centralOffset + e.centralLength));
        if (e.centralLength > 45) patchLE32(central, header + 42, std::uint32_t(local));
        if (s.alias.empty()) continue;
        const std::uint64_t length = s.alias.size();
        if (length != le16(bytes, e.centralOffset + 28) || e.localLength < 30 + length || e.centralLength < 46 + length) {
            error = "Unable to patch ZIP alias entry.";
            return false;
        }
        std::copy(s.alias.begin(), s.alias.end(), out.begin() + std::ptrdiff_t(local + 30));
        std::copy(s.alias.begin(), s.alias.end(), central.begin() + std::ptrdiff_t(header + 46));
    }
    const std::uint64_t directory = out.size();
    if (selected.size() > 65535 || directory > kMax32 || directory + central.size() > kMax32) {
        error = tooLarge;
        return false;
    }
    out.insert(out.end(), central.begin(), central.end());
    WriteLE32(out, kEndSignature);
    writeLE16(out, 0);
    writeLE16(out, 0);
    writeLE16(out, std::uint16_t(selected.size()));
    writeLE16(out, std::uint16_t(selected.size()));
    WriteLE32(out, std::uint32_t(central.size()));
    WriteLE32(out, std::uint32_t(directory));
    writeLE16(out, 0);
    return true;
}

// Writes target + ".tmp" and replaces the target with one rename: a reader finds the old archive or the new one,
// never none.
bool writeTarget(const std::string& target, const std::vector<std::uint8_t>& bytes, const char* createFailed,
                 const char* writeFailed, const char* replaceFailed, std::string& error) {
    const std::string temporary = target + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        error = createFailed;
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
        ::unlink(temporary.c_str());
        error = writeFailed;
        return false;
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        error = replaceFailed;
        return false;
    }
    return true;
}
} // namespace

std::string NormalizedZipMemberName(const char* stored, std::size_t length) {
    std::string name(stored, length);
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    return lower(name);
}

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    in.seekg(0, std::ios::beg);
    bytes.resize(std::size_t(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) return false;
    return true;
}

void WriteLE32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(value >> (8 * i)));
}

bool ReadZipCentralDirectoryMembers(const std::string& path, ZipMemberSet& members, std::string& error,
                                    ZipCRCMap* crcs) {
    std::vector<std::uint8_t> bytes;
    if (!ReadFileBytes(path, bytes)) {
        error = "Unable to read zip file.";
        return false;
    }
    std::vector<CentralEntry> entries;
    std::uint64_t directory = 0;
    if (!readCentral(bytes, entries, directory, error)) return false;
    for (const auto& e : entries) {
        std::string name = nameOf(bytes, e);
        if (name.empty()) continue;
        members.insert(name);
        if (crcs) (*crcs)[name] = e.crc; // a name that occurs twice keeps the last CRC
    }
    return true;
}

bool ReadZipCopyArchive(const std::string& path, ZipCopyArchive& archive, std::string& error) {
    if (!ReadFileBytes(path, archive.bytes)) {
        error = "Unable to read zip file.";
        return false;
    }
    const auto& bytes = archive.bytes;
    std::vector<CentralEntry> entries;
    std::uint64_t directory = 0;
    if (!readCentral(bytes, entries, directory, error)) return false;
    std::vector<std::uint64_t> localOffsets;
    for (const auto& e : entries) {
        if (e.localOffset > bytes.size() || bytes.size() - e.localOffset < 30 ||
            le32(bytes, e.localOffset) != kLocalSignature) {
            error = "Zip local file header is malformed.";
            return false;
        }
        std::string name = nameOf(bytes, e);
        if (name.empty()) continue;
        archive.entries.push_back({name, e.offset, e.length, e.localOffset, 0});
        localOffsets.push_back(e.localOffset);
    }
    std::sort(localOffsets.begin(), localOffsets.end());
    for (auto& entry : archive.entries) {
        auto next = std::upper_bound(localOffsets.begin(), localOffsets.end(), entry.localOffset);
        const std::uint64_t end = next != localOffsets.end() ? *next : directory;
        if (end <= entry.localOffset || end > bytes.size()) {
            error = "Zip local file block is malformed.";
            return false;
        }
        entry.localLength = end - entry.localOffset;
    }
    return true;
}

bool FileExists(const std::string& path) {
    if (path.empty()) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

std::string Basename(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return lower(slash == std::string::npos ? path : path.substr(slash + 1));
}

std::string DirectoryName(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/' || folder.back() == '\\') return folder + name;
    return folder + "/" + name;
}

std::string FindNameIgnoringCase(const std::string& folder, const std::string& name) {
    if (FileExists(JoinPath(folder, name))) return name;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return {};
    std::string found;
    const std::string wanted = lower(name);
    while (dirent* entry = ::readdir(dir)) {
        if (lower(entry->d_name) == wanted && FileExists(JoinPath(folder, entry->d_name))) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool EnsureZipAlias(const std::string& source, const std::string& name) {
    if (source.empty() || name.empty()) return false;
    const auto slash = source.find_last_of("/\\");
    const std::string real = slash == std::string::npos ? source : source.substr(slash + 1);
    // Exact case: MAME opens lower-case names, so "RVSCHOOL.ZIP" needs its alias too.
    if (real == name) return true;
    const std::string folder = DirectoryName(source);
    if (folder.empty()) return false;
    const std::string link = JoinPath(folder, name);
    if (FileExists(link)) return true;
    // The link names the source as it is really spelled, or it would not resolve.
    return ::symlink(real.c_str(), link.c_str()) == 0;
}

bool EnsureDirectory(const std::string& path) {
    if (path.empty()) return false;
    if (::mkdir(path.c_str(), 0755) == 0) return true;
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool WriteMergedZip(const std::string& parent, const std::string& clone, const std::string& target,
                    std::string& error) {
    ZipCopyArchive p, c;
    std::string inner;
    if (!ReadZipCopyArchive(parent, p, inner)) {
        error = "Unable to inspect parent zip: " + inner;
        return false;
    }
    if (!ReadZipCopyArchive(clone, c, inner)) {
        error = "Unable to inspect clone zip: " + inner;
        return false;
    }
    std::set<std::string> cloneNames;
    for (const auto& e : c.entries) cloneNames.insert(e.name);
    std::vector<SelectedZipEntry> selected;
    for (const auto& e : p.entries)
        if (!cloneNames.count(e.name)) selected.push_back({&p, &e, {}});
    for (const auto& e : c.entries) selected.push_back({&c, &e, {}});
    std::vector<std::uint8_t> out;
    if (!buildArchive(selected, out, p.bytes.size() + c.bytes.size() + 256, "Merged zip is too large.", error))
        return false;
    return writeTarget(target, out, "Unable to create merged zip.", "Unable to write merged zip.",
                       "Unable to replace merged zip.", error);
}

bool WriteZipWithDuplicateAlias(const std::string& source, const std::string& target, const std::string& member,
                                const std::string& alias, std::string& error) {
    ZipCopyArchive s;
    std::string inner;
    if (!ReadZipCopyArchive(source, s, inner)) {
        error = "Unable to inspect source zip: " + inner;
        return false;
    }
    const auto found = std::find_if(s.entries.begin(), s.entries.end(), [&](const ZipCopyEntry& e) { return e.name == member; });
    if (found == s.entries.end()) {
        error = "Unable to find ZIP member " + member + ".";
        return false;
    }
    std::vector<SelectedZipEntry> selected;
    for (const auto& e : s.entries) selected.push_back({&s, &e, {}});
    selected.push_back({&s, &*found, alias});
    std::vector<std::uint8_t> out;
    if (!buildArchive(selected, out, s.bytes.size() + found->localLength + found->centralLength + 128,
                      "Runtime zip is too large.", error))
        return false;
    return writeTarget(target, out, "Unable to create runtime zip.", "Unable to write runtime zip.",
                       "Unable to replace runtime zip.", error);
}

} // namespace vestari::mame
