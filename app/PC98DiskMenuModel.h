#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/model/ConsoleKind.h"
#include "library/model/ROMItem.h"
#include "session/RemovableMediaDrive.h"

namespace vestari {

// What the "PC-98 Disk" menu shows, computed from the session's published state. No state of its own.
struct PC98DiskMenuModel {
    struct DiskEntry {
        std::string id;    // the media item's id: two disks with one label stay two entries
        std::int64_t index = 0;
        std::string title; // the media item's display name
        std::string symbol; // "checkmark" for the selected disk, else "opticaldisc"
    };
    struct DriveEntry {
        RemovableMediaDrive drive = RemovableMediaDrive::fdd1;
        std::string title;  // "FDD1", "FDD2"
        std::string symbol; // "checkmark" for the target drive, else "externaldrive"
    };

    static constexpr const char* menuTitle = "PC-98 Disk";
    static constexpr const char* previousDiskTitle = "Previous Disk";
    static constexpr const char* nextDiskTitle = "Next Disk";
    static constexpr const char* insertDiskTitle = "Insert Disk";
    static constexpr const char* targetDriveTitle = "Target Drive";

    bool diskSwitchingEnabled = false; // Previous, Next and Insert Disk: at least 2 disks
    bool targetDriveEnabled = false;   // a PC-98 game is selected
    std::vector<DiskEntry> disks;
    std::vector<DriveEntry> drives;

    static PC98DiskMenuModel make(const std::vector<ROMMediaItem>& mediaFiles, std::int64_t selectedDiskIndex,
                                  RemovableMediaDrive targetDrive, std::optional<ConsoleKind> selectedConsole);
};

} // namespace vestari
