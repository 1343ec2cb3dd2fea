#pragma once
#include <cstddef>
#include <string>

#include "library/model/ROMItem.h"
#include "views/sidebar/LibraryViewState.h"
#include "views/sidebar/SessionControls.h"

namespace vestari {

class ROMLibraryStore;

// Removes games from this machine: the record, its stored files and its cached cover go; saves, firmware and the
// copy on the server stay. A running game that is being deleted is stopped first.
class LibraryDeleteModel {
public:
    LibraryDeleteModel(LibraryViewState& state, ROMLibraryStore& library, SessionControls& session)
        : state_(state), library_(library), session_(session) {}

    // The management selection, after the user confirmed. Success empties the selection and ends management
    // mode; a failure is reported and leaves both.
    void deleteSelectedROMs();
    // One record, for the library browser (which asks the user itself).
    void deleteLocalROM(const ROMItem& item);

    // The batch confirmation's texts.
    static constexpr const char* confirmationTitle = "Delete local copies?";
    static constexpr const char* confirmationMessage =
        "This removes the downloaded files from this computer. Files on the Bramblecast server are not changed.";
    static constexpr const char* cancelButtonTitle = "Cancel";
    // "Delete 3 Local Copies".
    static std::string deleteButtonTitle(std::size_t count);

private:
    LibraryViewState& state_;
    ROMLibraryStore& library_;
    SessionControls& session_;
};

} // namespace vestari
