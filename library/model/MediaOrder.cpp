/*
 * Copies the caller's list and sorts the copy, so the input keeps its order; natural_less on
 * relativePath decides only between files with the same diskIndex.
 */
#include "library/model/MediaOrder.h"

#include <algorithm>

#include "platform/NaturalOrder.h"

namespace vestari {

std::vector<ROMMediaItem> sorted_media_files(const std::vector<ROMMediaItem>& files) {
    std::vector<ROMMediaItem> sorted = files;
    std::stable_sort(sorted.begin(), sorted.end(), [](const ROMMediaItem& a, const ROMMediaItem& b) {
        if (a.diskIndex != b.diskIndex) return a.diskIndex < b.diskIndex;
        return natural_less(a.relativePath, b.relativePath);
    });
    return sorted;
}

} // namespace vestari
