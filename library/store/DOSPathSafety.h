#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "library/store/DOSArchiveExtractor.h"

namespace vestari {

// Keeps every path that names something inside a DOS workspace (archive members, start programs, working,
// install and configuration paths) inside it. Refusals are DOSArchiveError::invalidEntry with the text given.
class DOSPathSafety {
public:
    // "\" becomes "/", surrounding "/", white space and line breaks go; absolute paths, NUL, empty, "." and
    // ".." components and a colon in the first component are refused.
    static std::string normalizedRelativePath(std::string_view path);
    // The normalized path under the lexically standardized root (links not followed), strictly inside it.
    static std::filesystem::path resolvedURL(std::string_view path, const std::filesystem::path& root);
    // A tar listing line with its "\ooo" escapes decoded; unchanged when none was decoded or the bytes are
    // not UTF-8.
    static std::string decodedArchiveListingPath(std::string_view line);
    // A member name as the tar tool lists it: valid UTF-8 kept, every other byte as "\ooo".
    static std::string archiveListingPath(std::string_view name);
};

} // namespace vestari
