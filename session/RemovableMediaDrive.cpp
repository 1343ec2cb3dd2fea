/*
 * Converts floppy drives to and from their raw numbers and to their labels.
 */
#include "session/RemovableMediaDrive.h"

namespace vestari::removable_media_drive {

const std::array<RemovableMediaDrive, 2>& allCases() {
    static const std::array<RemovableMediaDrive, 2> cases{RemovableMediaDrive::fdd1, RemovableMediaDrive::fdd2};
    return cases;
}

std::int64_t rawValue(RemovableMediaDrive drive) { return static_cast<std::int64_t>(drive); }

// Checks the number instead of casting it, so a stored 2 gives nullopt and not an invalid enum
// value; a new drive needs a case here and an entry in allCases.
std::optional<RemovableMediaDrive> fromRawValue(std::int64_t raw) {
    switch (raw) {
    case 0: return RemovableMediaDrive::fdd1;
    case 1: return RemovableMediaDrive::fdd2;
    default: return std::nullopt;
    }
}

std::string_view label(RemovableMediaDrive drive) {
    return drive == RemovableMediaDrive::fdd1 ? "FDD1" : "FDD2";
}

} // namespace vestari::removable_media_drive
