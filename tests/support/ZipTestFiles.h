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

// Every regular file under the folder, relative to it; empty when there is no such folder.
std::set<std::string> files_under(const std::filesystem::path& folder);

} // namespace vestari::testing
