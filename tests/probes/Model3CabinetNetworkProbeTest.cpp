// The Model 3 cabinet network probe from the real Halcyra binary against the fake runtime.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

// Headless builds make no Halcyra to start.
#if VESTARI_BUILDS_HALCYRA
#include <chrono>
#include <thread>

#include "platform/Json.h"
#include "probes/HalcyraProbeRun.h"
#include "probes/ProbeTestSupport.h"

namespace vestari::testing {
namespace {

class Model3ProbeRun : public HalcyraProbeTest {
protected:
    void SetUp() override {
        // The base step sets the program path that run uses, so it cannot be left out of this
        // override.
        HalcyraProbeTest::SetUp();
        ASSERT_TRUE(std::filesystem::exists(runtime_)) << runtime_ << " was not built";
        write_file(game_, std::string("model 3 set"));
    }
    std::map<std::string, std::string> probe(std::map<std::string, std::string> extra = {}) {
        extra["VESTARI_MODEL3_CABINET_NETWORK_PROBE"] = "1";
        extra["VESTARI_MODEL3_CABINET_NETWORK_ROM"] = game_.string();
        extra["VESTARI_MODEL3_HOST_EXECUTABLE"] = runtime_.string();
        // One second of sampling keeps the runs short; a test that needs longer passes its own
        // value, which is kept.
        if (!extra.count("VESTARI_MODEL3_CABINET_NETWORK_SECONDS")) extra["VESTARI_MODEL3_CABINET_NETWORK_SECONDS"] = "1";
        return extra;
    }
    std::filesystem::path profileFile() const {
        // This follows the XDG_DATA_HOME that run sets to the "data" folder of the temporary home.
        // If that changes, the rewriting thread below would wait for the wrong file.
        return home_.path() / "data" / "Vestari" / "Model3Host" / "model3-network-profile.json";
    }

    std::filesystem::path runtime_ = std::filesystem::path(VESTARI_FIXTURES_DIR) / "model3-runtime" / "bin" / "supermodel";
    // Uses home_ from the base class, which is constructed before the members of this one.
    std::filesystem::path game_ = home_.path() / "roms" / "Scud.zip";
};

TEST_F(Model3ProbeRun, FrameTableTellsFrozenIndexesAndHeartbeatFrames) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> runtime;
        std::string size, transport;
        bool frozen;
    };
    // A frame of 1 x 1 is reported as a heartbeat even though its index moves, while 2 x 1 already
    // counts as a shared frame. The frozen case sets no size, so 496x384 is what the fake runtime
    // delivers by default.
    const Case cases[] = {
        {"a frozen index", {{"FAKE_MODEL3_BEHAVIOUR", "freeze-after-first"}}, "496x384", "shared-frame", true},
        {"1 x 1 frames", {{"FAKE_MODEL3_WIDTH", "1"}, {"FAKE_MODEL3_HEIGHT", "1"}}, "1x1", "native-display-heartbeat", false},
        {"2 x 1 frames", {{"FAKE_MODEL3_WIDTH", "2"}, {"FAKE_MODEL3_HEIGHT", "1"}}, "2x1", "shared-frame", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HalcyraRun r = run(probe(c.runtime));
        ASSERT_EQ(r.status, 0) << r.err;
        const ProbeLines values = parse_probe_lines(r.lines());
        EXPECT_EQ(values.at("model3FrameSize"), c.size);
        EXPECT_EQ(values.at("model3FrameTransport"), c.transport);
        // A frozen index is still a successful run: the probe reports one distinct frame, with the
        // first and last index equal, and exits with 0.
        if (c.frozen) {
            EXPECT_EQ(values.at("model3DistinctFrames"), "1");
            EXPECT_EQ(values.at("model3LastFrameIndex"), values.at("model3FirstFrameIndex"));
        } else {
            EXPECT_GT(std::stoll(values.at("model3DistinctFrames")), 1);
        }
    }
}

// The session writes the profile at its start; one rewritten without a key while the probe samples
// is refused when the probe reads it back.
TEST_F(Model3ProbeRun, ProfileLackingAKeyFailsTheProbe) {
    std::thread rewrite([&] {
        // The deadline bounds the wait, so the join below cannot hang when the profile is never
        // written.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(profileFile()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The file can exist before its contents are complete, so the thread waits a little longer
        // before parsing it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Json profile = json_parse(read_file(profileFile()));
        // Only this key goes and the rest stays valid JSON, so the error has to come from the
        // missing key and not from broken text.
        profile.erase("listenPort");
        write_file(profileFile(), profile.dump());
    });
    // Six seconds of sampling leave time for the rewrite to land after the session has written the
    // profile and before the probe reads it back. With the usual one second the margin would be
    // thin.
    HalcyraRun r = run(probe({{"VESTARI_MODEL3_CABINET_NETWORK_SECONDS", "6"}}));
    rewrite.join();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("VESTARI_MODEL3_CABINET_NETWORK_PROBE_FAILED: "), std::string::npos) << r.err;
    // The failure must name the missing key; the prefix alone would also match a probe that failed
    // for another reason.
    EXPECT_NE(r.err.find("listenPort"), std::string::npos) << r.err;
}

} // namespace
} // namespace vestari::testing
#endif
