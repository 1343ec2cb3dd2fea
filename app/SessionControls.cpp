#include "app/SessionControls.h"

#include "session/EmulationSession.h"

namespace vestari {

bool EmulationSessionControls::isLoading() const { return session_.isLoading() || importIndicator_->has_value(); }

std::optional<ROMItem> EmulationSessionControls::selectedROM() const { return session_.selectedROM().get(); }

void EmulationSessionControls::setLoadingState(LoadingIndicatorState state) { importIndicator_.set(std::move(state)); }

void EmulationSessionControls::clearImportIndicator() {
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
