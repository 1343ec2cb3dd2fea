#pragma once
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "views/archive/CuratedArchiveModel.h"

namespace vestari::testing {

// A browser model on a temporary defaults file and a manual loop, its bindings and the calls of the main
// window's actions by name ("refresh", "connection", "favorite:<title>", ...).
struct ArchiveModelGround {
    TempDir dir;
    UserDefaults defaults{dir.path() / "defaults.json"};
    ManualClock clock;
    ManualMainLoop loop{clock};
    NotificationCenter center;
    std::optional<std::string> platform;
    std::string search;
    std::vector<std::string> calls;
    CuratedArchiveInputs inputs;
    std::unique_ptr<CuratedArchiveModel> model;

    CuratedArchiveCallbacks recordingCallbacks() {
        CuratedArchiveCallbacks c;
        c.onRefresh = [this] { calls.push_back("refresh"); };
        c.onOpenConnection = [this] { calls.push_back("connection"); };
        c.onOpenLocalNetworkSettings = [this] { calls.push_back("network"); };
        c.onControllerMapping = [this](const std::optional<ROMItem>& i) {
            calls.push_back("mapping:" + (i ? i->title : std::string("global")));
        };
        c.onToggleFavorite = [this](const ROMItem& i) { calls.push_back("favorite:" + i.title); };
        return c;
    }
    // A new model over `inputs`, at a fixed now.
    CuratedArchiveModel& makeModel() {
        model = std::make_unique<CuratedArchiveModel>(inputs, CuratedArchiveBindings{&platform, &search},
                                                         recordingCallbacks(), defaults, loop, center,
                                                         [] { return Date::fromUnix(1'700'000'000); });
        return *model;
    }
    std::size_t count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }
};

} // namespace vestari::testing
