#pragma once
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Bytes.h"

namespace vestari::testing {

// A ZIP as stored_zip writes it whose every member carries these general-purpose flags: 0 says its name's bytes
// are in the ZIP's old code page (as Windows' built-in zipper writes them), 0x0800 that they are UTF-8.
Bytes stored_zip_with_flags(const std::vector<std::pair<std::string, std::string>>& entries, std::uint16_t flags);

// A ZIP64 archive of stored members as the writers that always write ZIP64 make it: each header's sizes and
// local offset 0xFFFFFFFF with the real values in its ZIP64 extra field, and the count and the directory's offset
// in a ZIP64 end record.
Bytes stored_zip64(const std::vector<std::pair<std::string, std::string>>& entries);

// How Info-ZIP's zip writes an archive: to a file (its "UT" and "ux" extra fields in every header), through a
// pipe (sizes in a data descriptor after each member's data), or with ZIP64 records (-fz).
enum class InfoZipWay { file, pipe, zip64 };
// Writes the members (names may hold folders) into a scratch folder and zips them there in this order with
// Debian's zip (tools/install-deps brings it). Throws, saying so, when zip is missing or fails.
Bytes info_zip(const std::vector<std::pair<std::string, std::string>>& members, InfoZipWay way);

// Every regular file under the folder, relative to it; empty when there is no such folder.
std::set<std::string> files_under(const std::filesystem::path& folder);

} // namespace vestari::testing
