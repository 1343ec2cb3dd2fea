#pragma once
// Tables of contents of ZIP archives, and the archives and aliases MAME needs beside the user's.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/Bytes.h"

namespace vestari::mame {

using ZipMemberSet = std::set<std::string>;
using ZipCRCMap = std::map<std::string, std::uint32_t>;

struct ZipCopyEntry {
    std::string name;
    std::uint64_t centralOffset = 0;
    std::uint64_t centralLength = 0;
    std::uint64_t localOffset = 0;
    std::uint64_t localLength = 0;
};

struct ZipCopyArchive {
    std::vector<std::uint8_t> bytes;
    std::vector<ZipCopyEntry> entries;
};

std::string NormalizedZipMemberName(const char* stored, std::size_t length);
bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes);
void WriteLE32(std::vector<std::uint8_t>& bytes, std::uint32_t value);
bool ReadZipCentralDirectoryMembers(const std::string& path, ZipMemberSet& members, std::string& error,
                                    ZipCRCMap* crcs = nullptr);
bool ReadZipCopyArchive(const std::string& path, ZipCopyArchive& archive, std::string& error);
bool EnsureZipAlias(const std::string& source, const std::string& name);
bool EnsureDirectory(const std::string& path);
bool WriteMergedZip(const std::string& parent, const std::string& clone, const std::string& target, std::string& error);
bool WriteZipWithDuplicateAlias(const std::string& source, const std::string& target, const std::string& member,
                                const std::string& alias, std::string& error);

// Path helpers shared by the set loads.
bool FileExists(const std::string& path);
std::string Basename(const std::string& path);      // after the last "/" or "\", lower-cased
std::string DirectoryName(const std::string& path); // before the last "/" or "\"
std::string JoinPath(const std::string& folder, const std::string& name);
// The entry of the folder whose name equals `name` ignoring case (exact first), or empty.
std::string FindNameIgnoringCase(const std::string& folder, const std::string& name);

} // namespace vestari::mame
