#pragma once
#include <vector>

#include "library/model/ROMItem.h"

namespace vestari {

// The item's media files in disk order: ascending diskIndex, equal indices by natural order of
// relativePath; stable. The store's media list and the session's disk list both follow it.
std::vector<ROMMediaItem> sorted_media_files(const std::vector<ROMMediaItem>& files);

} // namespace vestari
