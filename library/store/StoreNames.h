#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"
#include "platform/NaturalOrder.h"
#include "platform/UTF8.h"

// Name and text helpers of the library store: file-name pieces, case-insensitive matching, natural order,
// descriptor text decoding and the safe-name rules for names that come from outside.
namespace vestari::store_names {

std::string ascii_lowercased(std::string_view text);
std::string ascii_uppercased(std::string_view text);
bool equals_ignoring_case(std::string_view a, std::string_view b);

// The piece after the last "/" (the whole text when there is none).
std::string last_path_component(std::string_view name);
// The extension of the last component, without the dot ("" when there is none; a leading dot alone is no extension).
std::string path_extension(std::string_view name);
std::string lowercased_extension(std::string_view name);
// The last component without its extension.
std::string base_name(std::string_view name);
// The text before the last "/" ("" when there is none).
std::string deleting_last_path_component(std::string_view name);

// Trims white space and line breaks (ASCII) at both ends.
std::string_view trim(std::string_view text);
// Splits at every line break (LF, CR, VT, FF, NEL, LS, PS), each on its own.
std::vector<std::string> split_lines(std::string_view text);

using vestari::natural_compare;

// Decoding of descriptor texts; none when no encoding of the list accepts the bytes.
using vestari::is_valid_utf8;
std::string latin1_to_utf8(const Bytes& bytes);

// Of the files one reading of a sheet names, how many stand beside the sheet.
struct SheetFiles {
    std::size_t named = 0;
    std::size_t found = 0;
};
using SheetFilesBeside = std::function<SheetFiles(const std::string& text)>;

// UTF-8 (without its byte-order mark), else GB 18030, else Shift JIS, else ISO Latin-1: the first that accepts the
// bytes. Given what each reading finds beside the sheet, the reading that finds the most of the files it names
// wins instead, the earliest among equals, Windows-1252 (just before ISO Latin-1) among the readings; the first
// that finds them all ends the search.
std::optional<std::string> decode_cue_text(const Bytes& bytes, const SheetFilesBeside& beside = {});
// UTF-8, else ISO Latin-1.
std::string decode_utf8_or_latin1(const Bytes& bytes);

// A name from outside reduced to one safe path component: the last piece after "/" or "\", refused (none) when it
// is empty, ".", "..", or holds a NUL character.
std::optional<std::string> safe_single_component(std::string_view name);

// Lexical standardisation: "." removed, ".." resolving the component before it; the path keeps being absolute.
std::filesystem::path standardized(const std::filesystem::path& path);
// True when path (standardised) is folder or lies below it; a sibling whose name merely starts alike is not.
bool lexically_contained(const std::filesystem::path& path, const std::filesystem::path& folder);

} // namespace vestari::store_names
