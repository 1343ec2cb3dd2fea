#pragma once
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/EmulatorAppViewState.h"
#include "app/LaunchGate.h"
#include "app/SessionControls.h"
#include "library/model/ROMItem.h"
#include "platform/Error.h"

namespace vestari::testing {

// Stands in for the emulation session where a real one would need a core and a frame loop: records every call
// in order, as "load:<title>", "report:<text>", "message:<text>", "unload", "reset", "indicator:<title>:<detail>",
// "indicator cleared".
class RecordingSessionControls final : public SessionControls {
public:
    std::vector<std::string> calls;
    std::optional<ROMItem> selected;
    bool loading = false;
    bool playing = false; // the selected game's runtime runs

    bool isLoading() const override { return loading || indicator.has_value(); }
    std::optional<ROMItem> selectedROM() const override { return selected; }
    bool isPlaying(const ROMItem& item) const override { return playing && selected && selected->id == item.id; }
    void clearImportIndicator() override {
        indicator.reset();
        calls.push_back("indicator cleared");
    }
    void setLoadingState(LoadingIndicatorState state) override {
        calls.push_back("indicator:" + state.title + ":" + state.detail);
        indicators.push_back(state);
        indicator = std::move(state);
    }
    void load(const ROMItem& item) override {
        indicator.reset();
        calls.push_back("load:" + item.title);
        loaded.push_back(item);
    }
    void report(std::exception_ptr error) override {
        indicator.reset();
        std::string text;
        try {
            std::rethrow_exception(error);
        } catch (const Error& e) {
            text = e.description();
        } catch (const std::exception& e) {
            text = e.what();
        }
        calls.push_back("report:" + text);
    }
    void showMessage(std::string text) override {
        indicator.reset();
        calls.push_back("message:" + text);
    }
    void unloadCurrentROM() override {
        if (onUnload) onUnload();
        calls.push_back("unload");
        selected.reset();
    }

    void reset() override {
        calls.push_back("reset");
        ++resets;
    }

    std::optional<LoadingIndicatorState> indicator;
    int resets = 0;
    // Every indicator shown, in order.
    std::vector<LoadingIndicatorState> indicators;
    std::vector<ROMItem> loaded;
    std::function<void()> onUnload;
};

// A launch gate's sheets where a test has no window: each clears its pending item and reports that the sheet is
// missing, so a launch that needs one fails plainly.
class UnavailableLaunchSheets final : public LaunchSheetPresenter {
public:
    UnavailableLaunchSheets(EmulatorAppViewState& state, SessionControls& session) : state_(state), session_(session) {}
    void presentModel3LinkSheet(const ROMItem& item) override {
        state_.pendingModel3LinkLaunchItem.reset();
        report("The Model 3 cabinet-link sheet for \"" + item.title + "\" is not available in this build, so the game "
               "was not started.");
    }
    void presentDOSStartupSheet(const ROMItem& item) override {
        state_.pendingDOSLaunchItem.reset();
        report("The DOS start-program sheet for \"" + item.title + "\" is not available in this build, so the game was "
               "not started.");
    }

private:
    void report(std::string text) { session_.report(std::make_exception_ptr(LaunchStepUnavailableError(std::move(text)))); }

    EmulatorAppViewState& state_;
    SessionControls& session_;
};

} // namespace vestari::testing
