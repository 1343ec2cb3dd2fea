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
constexpr std::uint64_t kMax32 = 0xFFFFFFFFull;

std::uint16_t le16(const std::vector<std::uint8_t>& b, std::uint64_t at) {
    return std::uint16_t(b[at] | (b[at + 1] << 8));
}
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::uint64_t at) {
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
           (std::uint32_t(b[at + 3]) << 24);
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
};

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
    const std::uint16_t total = le16(bytes, end + 10);
    std::uint64_t at = le32(bytes, end + 16);
    directoryOffset = at;
    for (unsigned i = 0; i < total; ++i) {
        if (at + 46 > size || le32(bytes, at) != kCentralSignature) {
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
        entries.push_back({at, length, at + 46, nameLength, le32(bytes, at + 16), le32(bytes, at + 42)});
        at += length;
    }
    return true;
}

std::string nameOf(const std::vector<std::uint8_t>& bytes, const CentralEntry& e) {
    return NormalizedZipMemberName(reinterpret_cast<const char*>(bytes.data() + e.nameOffset), e.nameLength);
}

struct Selected {
    const zip::RawMember* member;
    std::string alias; // empty: a plain copy
};

// The archive's members with their compressed bytes, keyed as ReadZipCopyArchive lists them (folders left out).
bool rawEntries(const ZipCopyArchive& archive, std::vector<zip::RawMember>& all,
                std::vector<const zip::RawMember*>& byEntry) {
    auto members = zip::rawMembers(archive.bytes);
    if (!members) return false;
    all = std::move(*members);
    for (const auto& m : all)
        if (!NormalizedZipMemberName(m.member.storedName.data(), m.member.storedName.size()).empty())
            byEntry.push_back(&m);
    return byEntry.size() == archive.entries.size();
}

// Writes the selected members to target + ".tmp" through minizip's raw mode (the compressed bytes are copied,
// never inflated), then replaces the target with one rename: a reader finds the old archive or the new one,
// never none.
bool writeTarget(const std::string& target, const std::vector<Selected>& selected, const char* tooLarge,
                 const char* createFailed, const char* writeFailed, const char* replaceFailed, std::string& error) {
    std::uint64_t size = 22;
    for (const auto& s : selected) {
        const auto& m = *s.member;
        const std::uint64_t name = s.alias.empty() ? m.member.storedName.size() : s.alias.size();
        size += 30 + name + m.localExtra.size() + m.data.size() + 16 + 46 + name + m.member.centralExtra.size() +
                m.member.comment.size();
    }
    if (selected.size() > 65535 || size > kMax32) {
        error = tooLarge;
        return false;
    }
    std::vector<const zip::RawMember*> members;
    std::vector<std::string> names;
    for (const auto& s : selected) {
        members.push_back(s.member);
        names.push_back(s.alias);
    }
    const std::string temporary = target + ".tmp";
    switch (zip::writeRawArchive(temporary, members, names)) {
    case zip::WriteResult::cannotCreate:
        ::unlink(temporary.c_str());
        error = createFailed;
        return false;
    case zip::WriteResult::cannotWrite:
        ::unlink(temporary.c_str());
        error = writeFailed;
        return false;
    case zip::WriteResult::written:
        break;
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
        if (e.localOffset + 30 > bytes.size() || le32(bytes, e.localOffset) != kLocalSignature) {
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
    std::vector<zip::RawMember> parentAll, cloneAll;
    std::vector<const zip::RawMember*> parentRaw, cloneRaw;
    if (!rawEntries(p, parentAll, parentRaw)) {
        error = "Unable to inspect parent zip: Zip local file block is malformed.";
        return false;
    }
    if (!rawEntries(c, cloneAll, cloneRaw)) {
        error = "Unable to inspect clone zip: Zip local file block is malformed.";
        return false;
    }
    std::set<std::string> cloneNames;
    for (const auto& e : c.entries) cloneNames.insert(e.name);
    std::vector<Selected> selected;
    for (std::size_t i = 0; i < p.entries.size(); ++i)
        if (!cloneNames.count(p.entries[i].name)) selected.push_back({parentRaw[i], {}});
    for (const auto* m : cloneRaw) selected.push_back({m, {}});
    return writeTarget(target, selected, "Merged zip is too large.", "Unable to create merged zip.",
                       "Unable to write merged zip.", "Unable to replace merged zip.", error);
}

bool WriteZipWithDuplicateAlias(const std::string& source, const std::string& target, const std::string& member,
                                const std::string& alias, std::string& error) {
    ZipCopyArchive s;
    std::string inner;
    if (!ReadZipCopyArchive(source, s, inner)) {
        error = "Unable to inspect source zip: " + inner;
        return false;
    }
    std::vector<zip::RawMember> all;
    std::vector<const zip::RawMember*> raw;
    if (!rawEntries(s, all, raw)) {
        error = "Unable to inspect source zip: Zip local file block is malformed.";
        return false;
    }
    std::size_t found = s.entries.size();
    for (std::size_t i = 0; i < s.entries.size(); ++i)
        if (s.entries[i].name == member) {
            found = i;
            break;
        }
    if (found == s.entries.size()) {
        error = "Unable to find ZIP member " + member + ".";
        return false;
    }
    // The alias takes the stored name's place, so it must be as long as the name it replaces.
    if (alias.size() != raw[found]->member.storedName.size()) {
        error = "Unable to patch ZIP alias entry.";
        return false;
    }
    std::vector<Selected> selected;
    for (const auto* m : raw) selected.push_back({m, {}});
    selected.push_back({raw[found], alias});
    return writeTarget(target, selected, "Runtime zip is too large.", "Unable to create runtime zip.",
                       "Unable to write runtime zip.", "Unable to replace runtime zip.", error);
}

} // namespace vestari::mame
