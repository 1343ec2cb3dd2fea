#pragma once
#include <cstdint>
#include <set>
#include <string>

#include "library/model/CabinetNetworkSupport.h"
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

// The cabinet-link settings of the selected game as the library panel edits them. Filled from the stored
// settings whenever the selected game changes; the Model 3 part reaches storage only through its apply.
struct CabinetLinkState {
    Model3CabinetNetworkMode model3CabinetNetworkMode = Model3CabinetNetworkMode::solo;
    std::string model3CabinetDestinationAddress;
    bool isShowingModel3CabinetAlert = false;
    std::string model3CabinetAlertMessage;
    NaomiCabinetNetworkMode naomiCabinetNetworkMode = NaomiCabinetNetworkMode::off;
    std::int64_t naomiCabinetLocalPort = 37391;
    std::string naomiCabinetServerAddress = "127.0.0.1";
    std::int64_t naomiCabinetServerPort = 37391;
    bool isShowingNaomiCabinetAlert = false;
    std::string naomiCabinetAlertMessage;
};

} // namespace vestari
