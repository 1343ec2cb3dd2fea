// Removable media: the PC-98 disks a load mounts and their state.
#include "session/EmulationSessionParts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "library/model/ArcadeSystemKind.h"
#include "library/model/RecordSupport.h"
#include "platform/Environment.h"
#include "input/InputProfile.h"
#include "platform/Error.h"
#include "session/EmulatorAudioOutput.h"
#include "session/EmulatorCoreFactory.h"
#include "session/PerformanceLog.h"

namespace vestari {

using namespace std::chrono_literals;

namespace {

// Folds ASCII A to Z alone, so the result does not depend on the locale and UTF-8 bytes pass
// through untouched.
std::string lowercased(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

} // namespace

// Removable media

void EmulationSession::resetPC98DiskState() {
    // A timer left running would later clear a banner that belongs to the next game.
    if (pc98DiskHUDTask_) loop_.cancel(*pc98DiskHUDTask_);
    pc98DiskHUDTask_.reset();
    pc98MediaFiles_.set({});
    pc98MountedDiskIndices_.clear();
    pc98SelectedDiskIndex_.set(0);
    pc98TargetDrive_.set(RemovableMediaDrive::fdd1);
    pc98DiskHUDMessage_.set(std::nullopt);
}

// A second disk wins: with primary 0 and second 1, both drives are mounted, the selection is 1 and
// the target is fdd2. Mounted entries are only overwritten here, so an older fdd2 entry stays
// unless resetPC98DiskState() ran first.
void EmulationSession::applyPC98DiskState(const LoadTask& task) {
    pc98MediaFiles_.set(task.sortedMediaFiles);
    pc98MountedDiskIndices_[RemovableMediaDrive::fdd1] = task.primaryDiskIndex;
    if (task.secondDiskIndex) {
        pc98MountedDiskIndices_[RemovableMediaDrive::fdd2] = *task.secondDiskIndex;
        pc98SelectedDiskIndex_.set(*task.secondDiskIndex);
        pc98TargetDrive_.set(RemovableMediaDrive::fdd2);
        return;
    }
    pc98SelectedDiskIndex_.set(task.primaryDiskIndex);
    RemovableMediaDrive target = RemovableMediaDrive::fdd1;
    // Without a second disk, the first sorted file's hint picks the target; trimmed and
    // lowercased, " FDD2 " matches, and other text leaves fdd1.
    if (!task.sortedMediaFiles.empty() && task.sortedMediaFiles.front().driveHint) {
        auto hint = lowercased(record_support::trim_whitespace_and_newlines(*task.sortedMediaFiles.front().driveHint));
        if (hint == "fdd2" || hint == "2" || hint == "drive2") target = RemovableMediaDrive::fdd2;
    }
    pc98TargetDrive_.set(target);
}

} // namespace vestari
