/*
 * Passes the sidebar's requests on to the session and keeps an import indicator beside the
 * session's own loading state. Loading, unloading, reporting an error and showing a message each
 * clear that indicator first, so a finished import does not leave isLoading true; reset leaves it
 * alone.
 */
#include "app/SessionControls.h"

#include "session/EmulationSession.h"

namespace vestari {

bool EmulationSessionControls::isLoading() const { return session_.isLoading() || importIndicator_->has_value(); }

std::optional<ROMItem> EmulationSessionControls::selectedROM() const { return session_.selectedROM().get(); }

bool EmulationSessionControls::isPlaying(const ROMItem& item) const {
    // Games are matched by ID, so an item whose other fields have changed still counts as the one
    // playing.
    const auto& selected = session_.selectedROM().get();
    // A runtime that failed is no longer the game that plays: opening it again starts it anew.
    return selected && selected->id == item.id && session_.canControlRuntime() &&
           session_.status()->kind() != EmulatorStatus::Kind::failed;
}

void EmulationSessionControls::setLoadingState(LoadingIndicatorState state) { importIndicator_.set(std::move(state)); }

void EmulationSessionControls::clearImportIndicator() {
    // Sets the value only when there is an indicator to remove.
    if (importIndicator_->has_value()) importIndicator_.set(std::nullopt);
}

void EmulationSessionControls::load(const ROMItem& item) {
    clearImportIndicator();
    session_.load(item, library_);
}

void EmulationSessionControls::report(std::exception_ptr error) {
    clearImportIndicator();
    session_.report(std::move(error));
}

void EmulationSessionControls::showMessage(std::string text) {
    clearImportIndicator();
    session_.showMessage(std::move(text));
}

void EmulationSessionControls::unloadCurrentROM() {
    clearImportIndicator();
    session_.unloadCurrentROM();
}

void EmulationSessionControls::reset() { session_.reset(); }

} // namespace vestari
