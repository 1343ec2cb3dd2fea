// PC-98 disk control: which disk goes into which drive, and the banner that confirms it.
#include "session/EmulationSession.h"

#include <exception>

namespace vestari {

bool EmulationSession::isPC98GameSelected() const {
    return selectedROM_->has_value() && (*selectedROM_)->console == ConsoleKind::pc98;
}

// The core is asked first, and the mounted map and selection change only if it does not throw. A
// refused disk therefore leaves both as they were and shows its error in the banner.
void EmulationSession::selectPC98Disk(std::int64_t index) {
    const auto& disks = pc98MediaFiles_.get();
    if (!isPC98GameSelected() || !core_) return;
    if (index < 0 || index >= static_cast<std::int64_t>(disks.size())) return;
    const RemovableMediaDrive drive = *pc98TargetDrive_;
    try {
        core_->selectRemovableMedia(index, drive);
    } catch (...) {
        showPC98DiskHUD(describe(std::current_exception()));
        return;
    }
    // The display name is taken before publishing: observers may replace the list.
    const std::string name = disks[static_cast<std::size_t>(index)].displayName();
    pc98MountedDiskIndices_[drive] = index;
    pc98SelectedDiskIndex_.set(index);
    showPC98DiskHUD(std::string(removable_media_drive::label(drive)) + ": " + name);
}

// Wraps at the end: with 3 disks and 2 selected, (2 + 1) % 3 gives 0.
void EmulationSession::selectNextPC98Disk() {
    const auto count = static_cast<std::int64_t>(pc98MediaFiles_->size());
    if (!isPC98GameSelected() || count < 2) return;
    selectPC98Disk((*pc98SelectedDiskIndex_ + 1) % count);
}

void EmulationSession::selectPreviousPC98Disk() {
    const auto count = static_cast<std::int64_t>(pc98MediaFiles_->size());
    if (!isPC98GameSelected() || count < 2) return;
    // Adding count first keeps the operand from going negative: with 3 disks and 0 selected this
    // gives 2, where (0 - 1) % 3 would be -1 and fail the range check.
    selectPC98Disk((*pc98SelectedDiskIndex_ + count - 1) % count);
}

void EmulationSession::setPC98TargetDrive(RemovableMediaDrive drive) {
    if (!isPC98GameSelected()) return;
    pc98TargetDrive_.set(drive);
    // The selection moves to the disk already in that drive, so next and previous step from there;
    // an empty drive keeps the old selection.
    if (auto it = pc98MountedDiskIndices_.find(drive); it != pc98MountedDiskIndices_.end())
        pc98SelectedDiskIndex_.set(it->second);
    showPC98DiskHUD("Target drive: " + std::string(removable_media_drive::label(drive)));
}

void EmulationSession::showPC98DiskHUD(std::string message) {
    // Without the cancel, the earlier banner's timer would cut this message short.
    if (pc98DiskHUDTask_) loop_.cancel(*pc98DiskHUDTask_);
    pc98DiskHUDTask_.reset();
    pc98DiskHUDMessage_.set(std::move(message));
    std::weak_ptr<int> alive = alive_;
    pc98DiskHUDTask_ = loop_.postAfter(pc98DiskHUDDuration, [this, alive] {
        // Checked before any use of this, which may be gone by the time the timer fires.
        if (alive.expired()) return;
        pc98DiskHUDTask_.reset();
        pc98DiskHUDMessage_.set(std::nullopt);
    });
}

} // namespace vestari
