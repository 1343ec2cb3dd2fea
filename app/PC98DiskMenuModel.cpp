/*
 * Builds the menu's contents from the values passed in; nothing is read from the session or kept
 * between calls.
 */
#include "app/PC98DiskMenuModel.h"

namespace vestari {

PC98DiskMenuModel PC98DiskMenuModel::make(const std::vector<ROMMediaItem>& mediaFiles, std::int64_t selectedDiskIndex,
                                          RemovableMediaDrive targetDrive, std::optional<ConsoleKind> selectedConsole) {
    PC98DiskMenuModel model;
    model.diskSwitchingEnabled = mediaFiles.size() >= 2;
    // With no game selected the optional is empty and compares unequal, so the target drive is
    // disabled.
    model.targetDriveEnabled = selectedConsole == ConsoleKind::pc98;
    for (std::size_t i = 0; i < mediaFiles.size(); ++i) {
        const auto index = static_cast<std::int64_t>(i);
        // Indexes count from 0: of three disks with 1 selected, the second gets the checkmark, and
        // -1 or 3 marks none.
        model.disks.push_back({mediaFiles[i].id(), index, mediaFiles[i].displayName(),
                               index == selectedDiskIndex ? "checkmark" : "opticaldisc"});
    }
    for (auto drive : removable_media_drive::allCases()) {
        model.drives.push_back({drive, std::string(removable_media_drive::label(drive)),
                                drive == targetDrive ? "checkmark" : "externaldrive"});
    }
    return model;
}

} // namespace vestari
