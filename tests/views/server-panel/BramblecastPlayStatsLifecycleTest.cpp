/*
 * Tests when play time counts, which setting changes are signalled, and which token a play-time
 * report carries. The fixture drives a real lifecycle and coordinator against a loopback server.
 * Tests edit the shared inputs, trigger the lifecycle directly or through a model signal, then
 * pump the loop until the reports have arrived and nothing is pending. Inputs must be edited
 * before the trigger, because the lifecycle reads them through a callback.
 */
#include <gtest/gtest.h>

#include <set>

#include "ServerPanelTestSupport.h"
#include "server/BramblecastPlayStatsCoordinator.h"
#include "views/server-panel/BramblecastPlayStatsLifecycle.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

using Inputs = BramblecastPlayStatsLifecycle::Inputs;

class PlayStatsLifecycle : public ServerPanelFixture {
protected:
    Inputs inputs;
    std::vector<std::string> saved;
    // The lifecycle holds a reference to this coordinator, so the coordinator is built first and
    // released last.
    std::unique_ptr<BramblecastPlayStatsCoordinator> coordinator;
    std::unique_ptr<BramblecastPlayStatsLifecycle> lifecycle;

    void SetUp() override {
        ServerPanelFixture::SetUp();
        serveInfo(R"({"gamePlayStats":true})");
        server.route("/api/client/games/7/play-stats", Response::text(204, ""));
        coordinator = std::make_unique<BramblecastPlayStatsCoordinator>(defaults, loop, workers);
        // The first callback returns the inputs as they are at the moment of the call, so a test
        // changes them in place. The clock callback stands still at 100, which keeps real time out
        // of the results.
        lifecycle = std::make_unique<BramblecastPlayStatsLifecycle>(
            *coordinator, *model, [this] { return inputs; }, [this](const std::string& token) { saved.push_back(token); },
            [] { return Date{100}; });
    }
    void TearDown() override {
        lifecycle.reset();
        coordinator.reset();
    }
    // Keeps a missing header as an empty optional, distinct from a header with empty text.
    std::vector<std::optional<std::string>> authorizations() const {
        std::vector<std::optional<std::string>> out;
        for (const auto& request : server.requestsFor("/api/client/games/7/play-stats"))
            out.push_back(request.header("Authorization"));
        return out;
    }
};

} // namespace

TEST(PlayStatsCounting, TimeCountsOnlyWhileTheRunningGameIsInFrontAndUncovered) {
    struct Case {
        const char* name;
        void (*change)(Inputs&);
        bool counts;
    };
    const std::vector<Case> cases = {
        {"running in front", [](Inputs&) {}, true},
        {"window inactive", [](Inputs& in) { in.isSceneActive = false; }, false},
        {"paused", [](Inputs& in) { in.status = EmulatorStatus::paused(ConsoleKind::nes); }, false},
        {"loading", [](Inputs& in) { in.isLoading = true; }, false},
        {"file importer open", [](Inputs& in) { in.isImportingROM = true; }, false},
        {"library panel open", [](Inputs& in) { in.isLibraryPanelPresented = true; }, false},
        {"catalogue sheet open", [](Inputs& in) { in.isBramblecastBrowserPresented = true; }, false},
    };
    for (const auto& c : cases) {
        // Each case starts again from a running game and changes one thing, so a wrong result
        // points to that one condition.
        Inputs in;
        in.status = EmulatorStatus::running(ConsoleKind::nes);
        c.change(in);
        EXPECT_EQ(BramblecastPlayStatsLifecycle::playStatsShouldCount(in), c.counts) << c.name;
    }
}

TEST_F(PlayStatsLifecycle, SettingsSignalOnlyRealChangesAndAProfileBelowOneBecomesOne) {
    std::vector<std::string> addresses;
    std::vector<std::int64_t> profiles;
    auto a = model->baseURLChanged.connect([&](const std::string& v) { addresses.push_back(v); });
    auto p = model->profileIDChanged.connect([&](std::int64_t v) { profiles.push_back(v); });
    // These three calls repeat values the model already holds, so neither signals nor the token
    // callback may fire.
    model->setBramblecastBaseURL(server.baseURL());
    model->setBramblecastProfileID(1);
    model->setBramblecastToken("tok");
    EXPECT_TRUE(addresses.empty());
    EXPECT_TRUE(profiles.empty());
    EXPECT_TRUE(saved.empty());

    model->setBramblecastProfileID(-3);
    // The write-back happens inside the first change's delivery: both values are told, 1 stays.
    EXPECT_EQ(std::set<std::int64_t>(profiles.begin(), profiles.end()), (std::set<std::int64_t>{-3, 1}));
    EXPECT_EQ(model->bramblecastProfileID(), 1);
    // The corrected 1 must also reach the stored defaults, not only the model in memory.
    EXPECT_EQ(defaults.integer(BramblecastServerPanelModel::Keys::profileID), 1);
    model->setBramblecastBaseURL("http://127.0.0.1:9");
    EXPECT_EQ(addresses, (std::vector<std::string>{"http://127.0.0.1:9"}));
}

TEST_F(PlayStatsLifecycle, ANewTokenIsSavedAndGoesToTheConfiguredServerAtOnce) {
    ROMItem item = ROMItem::make("Counter", ConsoleKind::nes, "counter.nes", 10);
    item.sourceKind = ROMSourceKind::bramblecast;
    item.sourceGameID = 7;
    item.sourceServerURL = server.baseURL();
    lifecycle->viewAppeared(); // nothing pending yet: its retry pass sends nothing
    loop.runPending();
    inputs.selectedROM = item;
    inputs.status = EmulatorStatus::running(ConsoleKind::nes);
    lifecycle->synchronizePlayStats();
    // Waits for the arrival and for the empty queue, so no report with the old token is still
    // under way when the count is taken.
    pumpUntil([&] { return !authorizations().empty() && coordinator->pendingSessions().empty(); });
    const std::size_t before = authorizations().size();

    model->setBramblecastToken("Bearer fresh");
    EXPECT_EQ(saved, (std::vector<std::string>{"Bearer fresh"}));
    inputs.isBramblecastBrowserPresented = true; // covering the game stops counting with a report
    model->setBramblecastBrowserPresented(true);
    pumpUntil([&] { return authorizations().size() > before && coordinator->pendingSessions().empty(); });
    const std::size_t covered = authorizations().size();
    lifecycle->viewDisappeared();
    pumpUntil([&] { return authorizations().size() > covered && coordinator->pendingSessions().empty(); });
    // A report may go twice (its own send and a retry pass); every one after the change carries the new token.
    const auto sent = authorizations();
    // Reports below the index taken before the change carry the old token and all later ones the
    // new. With one earlier report, index 0 is old and index 1 onward is new.
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], i < before ? "Bearer tok" : "Bearer fresh") << i;
    EXPECT_FALSE(coordinator->hasActiveSession());
}
