#pragma once
#include <exception>
#include <optional>
#include <string>

#include "library/model/EmulatorStatus.h"
#include "library/model/ROMItem.h"
#include "session/Published.h"
#include "views/sidebar/SessionControls.h"

namespace vestari {

class EmulationSession;
class SessionLibrary;

// The real session. The session publishes its own loading state; the import indicator is kept here
// beside it until the session can be handed one.
class EmulationSessionControls final : public SessionControls {
public:
    EmulationSessionControls(EmulationSession& session, SessionLibrary& library) : session_(session), library_(library) {}

    bool isLoading() const override;
    std::optional<ROMItem> selectedROM() const override;
    bool isPlaying(const ROMItem& item) const override;
    void setLoadingState(LoadingIndicatorState state) override;
    void load(const ROMItem& item) override;
    void report(std::exception_ptr error) override;
    void showMessage(std::string text) override;
    void unloadCurrentROM() override;
    void reset() override;

    // The import indicator; none while no import runs.
    const Published<std::optional<LoadingIndicatorState>>& importIndicator() const { return importIndicator_; }
    EmulationSession& session() const { return session_; }
    void clearImportIndicator() override;

private:

    EmulationSession& session_;
    SessionLibrary& library_;
    Published<std::optional<LoadingIndicatorState>> importIndicator_;
};

} // namespace vestari
