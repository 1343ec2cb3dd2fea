#pragma once
#include <set>
#include <string>

#include "platform/UUID.h"

namespace vestari {

// The part of the main window's transient state that the library column reads and changes.
struct LibraryViewState {
    bool isImportingROM = false;
    bool isManagingLibrary = false;
    std::set<UUID> selectedLibraryItemIDs;
    bool isConfirmingBatchDelete = false;
    bool isLibraryPanelPresented = false;
    std::string localROMSearchText;
    std::set<std::string> collapsedLibrarySections;
};

} // namespace vestari
