#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace vestari {

// The PC-98 floppy drive that a disk image goes into. Its identity is its raw value.
enum class RemovableMediaDrive : std::int64_t {
    fdd1 = 0,
    fdd2 = 1,
};

namespace removable_media_drive {

const std::array<RemovableMediaDrive, 2>& allCases();
std::int64_t rawValue(RemovableMediaDrive drive);
// 0 and 1 only; any other value makes no drive.
std::optional<RemovableMediaDrive> fromRawValue(std::int64_t raw);
// "FDD1" or "FDD2".
std::string_view label(RemovableMediaDrive drive);

} // namespace removable_media_drive

} // namespace vestari

template <>
struct std::hash<vestari::RemovableMediaDrive> {
    size_t operator()(vestari::RemovableMediaDrive d) const noexcept {
        return std::hash<std::int64_t>()(static_cast<std::int64_t>(d));
    }
};
