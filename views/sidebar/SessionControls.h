#pragma once
#include <exception>
#include <optional>
#include <string>

#include "library/model/EmulatorStatus.h"
#include "library/model/ROMItem.h"

namespace vestari {

// What the window's launch road and library column ask of the emulation session. Main thread.
class SessionControls {
public:
    virtual ~SessionControls() = default;

    // A game load, or an import the library column started, is in progress.
    virtual bool isLoading() const = 0;
    virtual std::optional<ROMItem> selectedROM() const = 0;
    // The item is the game that plays: loaded in the session, its runtime running or paused, not failed.
    virtual bool isPlaying(const ROMItem& item) const = 0;
    // Shows the indicator of an import that runs before any load; load, report, showMessage and
    // unloadCurrentROM take it down.
    virtual void setLoadingState(LoadingIndicatorState state) = 0;
    // Takes the import's indicator down where the import ends in none of those.
    virtual void clearImportIndicator() = 0;
    // Hands the item to the session's load with the library store.
    virtual void load(const ROMItem& item) = 0;
    virtual void report(std::exception_ptr error) = 0;
    virtual void showMessage(std::string text) = 0;
    virtual void unloadCurrentROM() = 0;
    // Restarts the selected game's runtime with the settings stored meanwhile; the game stays loaded.
    virtual void reset() = 0;
};

} // namespace vestari
