/*
 * Turns archive failures into the messages shown for them. One error builds its text on demand
 * from a kind and a path, the other hands finished text to its base when constructed.
 */
#include "saves/SaveSyncArchiveError.h"

namespace vestari {

std::string SaveSyncArchiveError::description() const {
    switch (kind_) {
    case Kind::invalidRelativePath: return "The save archive contains an unsafe path: " + path_;
    case Kind::duplicateFile: return "The save archive contains a duplicate path: " + path_;
    case Kind::missingFile: return "The save archive is missing payload data for: " + path_;
    case Kind::checksumMismatch: return "The save archive checksum does not match: " + path_;
    case Kind::sizeMismatch: return "The save archive byte count does not match: " + path_;
    case Kind::unexpectedFile: return "The save archive contains an unreferenced payload: " + path_;
    }
    // Reached when kind_ holds a value outside the enumerators, since the switch has no default.
    return "The save archive is invalid: " + path_;
}

// The size is given to the byte, the limit in whole MiB by integer division: 67108864 reads as 64.
SaveSyncArchiveTooLargeError::SaveSyncArchiveTooLargeError(std::uint64_t byteCount, std::uint64_t limit)
    : Error("The save archive is too large: " + std::to_string(byteCount) + " bytes (at most " +
            std::to_string(limit / (1024 * 1024)) + " MiB are accepted)."),
      byteCount_(byteCount) {}

} // namespace vestari
