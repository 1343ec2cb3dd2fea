#pragma once
// What the server panel stands on in its benchmarks: a manual main loop, four workers, the store, a session
// in which nothing loads (every outcome dropped) and the defaults file.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "library/store/ROMLibraryStore.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "views/sidebar/SessionControls.h"

namespace vestari::bench {

class NoSession final : public SessionControls {
public:
    bool isLoading() const override { return false; }
    std::optional<ROMItem> selectedROM() const override { return std::nullopt; }
    bool isPlaying(const ROMItem&) const override { return false; }
    void setLoadingState(LoadingIndicatorState) override {}
    void clearImportIndicator() override {}
    void load(const ROMItem&) override {}
    void report(std::exception_ptr) override {}
    void showMessage(std::string) override {}
    void unloadCurrentROM() override {}
    void reset() override {}
};

struct PanelGround {
    explicit PanelGround(const std::filesystem::path& root) : defaults(root / "defaults.json") {}
    ManualClock clock;
    ManualMainLoop loop{clock};
    WorkerPool workers{4};
    ROMLibraryStore library;
    NoSession session;
    UserDefaults defaults;
};

} // namespace vestari::bench
