/*
 * Deletes local games, either the managed selection or a single record. Both paths unload the
 * current game first if it is among those going, so its files are not removed under it. Failures
 * go to the session's report and are not thrown to the caller.
 */
#include "views/sidebar/LibraryDeleteModel.h"

#include <exception>

#include "library/store/ROMLibraryStore.h"

namespace vestari {

std::string LibraryDeleteModel::deleteButtonTitle(std::size_t count) {
    return "Delete " + std::to_string(count) + " Local Copies";
}

void LibraryDeleteModel::deleteSelectedROMs() {
    const auto selected = session_.selectedROM();
    if (selected && state_.selectedLibraryItemIDs.contains(selected->id)) session_.unloadCurrentROM();
    try {
        library_.deleteItems(state_.selectedLibraryItemIDs);
    } catch (...) {
        session_.report(std::current_exception());
        return;
    }
    state_.selectedLibraryItemIDs.clear();
    state_.isManagingLibrary = false;
}

void LibraryDeleteModel::deleteLocalROM(const ROMItem& item) {
    const auto selected = session_.selectedROM();
    if (selected && selected->id == item.id) session_.unloadCurrentROM();
    try {
        // The files go before the record, so a failure here leaves the game listed.
        library_.removeLibraryArtifacts(item);
    } catch (...) {
        session_.report(std::current_exception());
        return;
    }
    std::vector<ROMItem> remaining;
    for (const ROMItem& other : library_.items())
        if (other.id != item.id) remaining.push_back(other);
    library_.setItems(std::move(remaining));
    try {
        // Written after setItems, so that the index is saved from the shortened list.
        library_.saveIndex();
    } catch (...) {
        session_.report(std::current_exception());
    }
}

} // namespace vestari
